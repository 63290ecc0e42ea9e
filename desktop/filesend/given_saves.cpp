/*
 * Keeps a short list of transfer ids in memory and mirrors it to an optional file. The constructor
 * reads the file once; after that memory is what counts, and each real change under the lock
 * rewrites the file from it.
 */
#include "desktop/filesend/given_saves.hpp"

#include <algorithm>

#include "core/filesend/resume_store.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/file_read.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::filesend {

namespace {

constexpr std::size_t kGivenSavesFileMax = 16 * 1024;

struct GivenSavesFile {
  std::vector<std::string> ids;
};

json::RecordSpec kst_record(const GivenSavesFile*) {
  return json::record("GivenSavesFile", json::field("ids", &GivenSavesFile::ids));
}

}  // namespace

GivenSaves::GivenSaves(std::optional<std::filesystem::path> file) : file_(std::move(file)) {
  if (!file_) return;
  auto bytes = format::file_read_bounded(*file_, kGivenSavesFileMax);
  // A failed read and an absent value both leave the list empty, as does text that does not
  // decode.
  if (!bytes.ok() || !*bytes) return;
  auto read = json::record_decode<GivenSavesFile>(as_text(**bytes));
  if (!read.ok()) return;
  ids_ = std::move(read->ids);
  // Cuts from the front, where the oldest are: of 70 stored ids the first 6 go.
  if (ids_.size() > kGivenSavesMax) ids_.erase(ids_.begin(), ids_.end() - kGivenSavesMax);
}

void GivenSaves::add(std::string_view transfer_id) {
  if (!::kst::filesend::resume_transfer_id_valid(transfer_id)) return;  // not one a page names
  std::lock_guard hold(lock_);
  // A repeated id keeps its age and causes no write.
  if (std::find(ids_.begin(), ids_.end(), transfer_id) != ids_.end()) return;
  ids_.emplace_back(transfer_id);
  if (ids_.size() > kGivenSavesMax) ids_.erase(ids_.begin());
  write_locked();
}

void GivenSaves::remove(std::string_view transfer_id) {
  std::lock_guard hold(lock_);
  const auto it = std::find(ids_.begin(), ids_.end(), transfer_id);
  if (it == ids_.end()) return;
  ids_.erase(it);
  write_locked();
}

bool GivenSaves::contains(std::string_view transfer_id) const {
  std::lock_guard hold(lock_);
  return std::find(ids_.begin(), ids_.end(), transfer_id) != ids_.end();
}

// Best effort: a Save that cannot be noted still carries over within this run.
void GivenSaves::write_locked() const {
  // Both callers hold the lock, since ids_ is read here without taking it.
  if (!file_) return;
  std::error_code ec;
  if (ids_.empty()) {
    // The error code overload keeps a missing file from throwing.
    std::filesystem::remove(*file_, ec);
    return;
  }
  std::filesystem::create_directories(file_->parent_path(), ec);
  const std::string text = json::record_encode(GivenSavesFile{ids_});
  (void)format::atomic_write_replace(*file_, as_bytes(text), format::NewFileAccess::kPrivate);
}

}  // namespace kst::desktop::filesend
