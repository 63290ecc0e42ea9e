/*
 * Answers each folder query with the path given at construction, or with no value where none was
 * given. Nothing is looked up or created on disk.
 */
#include "platform/memory/known_folders_memory.hpp"

namespace kst::platform {
namespace {

class MemoryKnownFolders final : public KnownFolders {
 public:
  explicit MemoryKnownFolders(MemoryKnownFoldersPaths p) : p_(std::move(p)) {}
  std::optional<std::filesystem::path> home_dir() const override { return p_.home; }
  std::optional<std::filesystem::path> config_dir() const override { return p_.config; }
  std::optional<std::filesystem::path> data_dir() const override { return p_.data; }
  std::optional<std::filesystem::path> downloads_dir() const override { return p_.downloads; }
  std::optional<std::filesystem::path> state_dir() const override { return p_.state; }

 private:
  // Set only by the constructor, so the answers stay the same for the object's life and the const
  // getters need no lock.
  MemoryKnownFoldersPaths p_;
};

}  // namespace

std::unique_ptr<KnownFolders> make_memory_known_folders(MemoryKnownFoldersPaths paths) {
  return std::make_unique<MemoryKnownFolders>(std::move(paths));
}

}  // namespace kst::platform
