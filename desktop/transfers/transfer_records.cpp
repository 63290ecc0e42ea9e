/*
 * Sorts status texts into finished and active, and builds list entries from two sources, a
 * transfers.db row and an e-mail outbox job. The functions share no mutable state, so the order of
 * calls does not matter. At start-up the supervisor relies on the active test twice: to drop
 * resume files whose row is no longer active, and to turn active rows with nothing behind them
 * into errors.
 */
#include "desktop/transfers/transfer_records.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "core/filesend/resume_store.hpp"
#include "core/json/codec.hpp"

namespace kst::desktop::transfers {

namespace {
constexpr std::array<std::string_view, 6> kFinished = {state::kComplete,          state::kDeclined,
                                                       state::kCanceled,          state::kError,
                                                       state::kCancelledBySender, state::kCancelledByReceiver};
// "expired" is in neither list, so both tests return false for it: an expired row without backing
// is not downgraded to an error at start-up.
constexpr std::array<std::string_view, 4> kActive = {state::kQueued, state::kSending, state::kReceiving,
                                                     state::kInterrupted};

// Clamps negatives to 0, since a plain cast would turn -1 into 18446744073709551615.
std::uint64_t unsigned_of(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }
}  // namespace

bool transfer_state_finished(std::string_view status) {
  return std::find(kFinished.begin(), kFinished.end(), status) != kFinished.end();
}

bool transfer_state_active(std::string_view status) {
  return std::find(kActive.begin(), kActive.end(), status) != kActive.end();
}

// The resume files are named by the same ids, so one rule serves both.
bool transfer_id_valid(std::string_view id) { return ::kst::filesend::resume_transfer_id_valid(id); }

json::RecordSpec kst_record(const FilesendTransfer*) {
  using namespace kst::json;
  using T = FilesendTransfer;
  // The peer goes out as "peerEmail" even when it holds a device name.
  return record("FilesendTransfer", field("transferId", &T::transfer_id), field("direction", &T::direction),
                field("peerEmail", &T::peer), field("filename", &T::filename), field("status", &T::status),
                field("error", &T::error), field("updatedAt", &T::updated_at), field("bytes", &T::bytes),
                field("transport", &T::transport), field("path", &T::path), field("progressSent", &T::progress_sent),
                field("progressTotal", &T::progress_total));
}

FilesendTransfer transfer_from_row(const TransferRow& row) {
  FilesendTransfer t;
  t.transfer_id = row.transfer_id;
  t.direction = row.direction;
  t.peer = row.peer;
  t.filename = row.file_name;
  t.status = row.state;
  t.updated_at = unsigned_of(row.updated_ms);
  t.bytes = unsigned_of(row.done_bytes);
  t.path = row.saved_path;
  t.transport = row.transport;
  // The row has one done count, so it fills both bytes and progress: 40 done of 100 gives bytes
  // 40, progress 40 of 100.
  t.progress_sent = unsigned_of(row.done_bytes);
  t.progress_total = unsigned_of(row.total_bytes);
  return t;
}

FilesendTransfer transfer_from_outbox_job(const ::kst::shared_files::OutboxEntry& job, std::string_view status,
                                          std::uint64_t now_ms) {
  FilesendTransfer t;
  t.transfer_id = job.id;
  t.direction = std::string(kDirectionSend);
  t.peer = job.to_email;
  t.status = std::string(status);
  t.updated_at = now_ms;
  // front() needs a non-empty list; without paths the filename stays unset.
  if (!job.paths.empty()) {
    const std::string first = std::filesystem::path(job.paths.front()).filename().string();
    // A path ending in a separator has no last part, so the filename stays unset then too, even if
    // more files follow.
    if (!first.empty())
      t.filename = job.paths.size() > 1 ? first + " (+" + std::to_string(job.paths.size() - 1) + " more)" : first;
  }
  return t;
}

}  // namespace kst::desktop::transfers
