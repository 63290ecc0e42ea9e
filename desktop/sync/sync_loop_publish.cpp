// Outgoing clips: to the mesh at once, to the location through the writer, kept in the journal
// until the location has them.
#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/history/clip_rows.hpp"
#include "desktop/sync/sync_loop.hpp"
#include "desktop/sync/sync_loop_errors.hpp"

namespace kst::desktop::sync {

void SyncLoop::sync_publish_clip(const std::string& name, const Bytes& sealed, bool local_only) {
  if (local_only) {
    log_fmt("kept clip {} on this device only (sensitive)", name);
    return;
  }
  // The LAN road first: the peers get the clip at once, the location when its writer gets to it.
  if (start_.lan) start_.lan->publish_clip(name, sealed);
  debug(fmt::format("publish clip {}: {} bytes, mesh={}", name, sealed.size(), start_.lan != nullptr));
  if (journal_) {
    if (Status st = journal_->add(name); !st) log_fmt("error: publish clip {}: {}", name, loop_error_text(st.error()));
  }
  if (writer_ && writes_counted_) count_usage(transport_, "out", sealed.size());
  if (writer_ && writer_->try_push(BackendWriteItem{name, sealed})) return;
  // The journal keeps it; the next poll tick queues it once the writer has room.
  publish_backlog_ = journal_.has_value();
  debug(fmt::format("publish clip {}: backend writer queue full or not running", name));
}

bool SyncLoop::writer_start() {
  if (!writer_ || writer_->running()) return writer_ != nullptr;
  if (Status st = writer_->start(env_.threads); !st) {
    sync_report_error("start the backend writer", loop_error_text(st.error()));
    return false;
  }
  return true;
}

void SyncLoop::publish_pending() {
  if (!writer_start() || !publish_backlog_ || !journal_ || !history_) return;
  publish_backlog_ = false;
  for (const auto& name : journal_->names()) {
    if (writer_->holds(name)) continue;
    auto raw = kst::history::history_clip_raw(*history_, name);
    if (!raw) {
      publish_backlog_ = true;
      return;
    }
    if (!raw.value()) {  // deleted since it was captured
      journal_->remove(name);
      continue;
    }
    if (!writer_->try_push(BackendWriteItem{name, std::move(*raw.value())})) {
      publish_backlog_ = true;
      return;
    }
  }
}

}  // namespace kst::desktop::sync
