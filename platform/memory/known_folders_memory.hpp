#pragma once
// Known folders with fixed answers, for tests.

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/known_folders.hpp"

namespace kst::platform {

struct MemoryKnownFoldersPaths {
  std::optional<std::filesystem::path> home, config, data, downloads, state;
};
std::unique_ptr<KnownFolders> make_memory_known_folders(MemoryKnownFoldersPaths paths);

}  // namespace kst::platform
