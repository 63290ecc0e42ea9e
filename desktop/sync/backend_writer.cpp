#include "desktop/sync/backend_writer.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/base/log.hpp"
#include "core/base/repeated_log.hpp"
#include "core/error/core_error.hpp"

namespace kst::desktop::sync {

namespace {

enum class WriterPutOutcome { kWritten, kRefused, kFailed };

WriterPutOutcome writer_put_outcome(const Status& st) {
  if (st) return WriterPutOutcome::kWritten;
  const CoreError* ce = as_core_error(st.error());
  if (ce && ce->code == CoreErrorCode::kAlreadyExists) return WriterPutOutcome::kWritten;  // create-only: ours is there
  // A name the location does not take is refused for good: trying again would not change it.
  if (ce && (ce->code == CoreErrorCode::kMalformedClip || core_error_category(*ce) == ErrorKind::kValidation))
    return WriterPutOutcome::kRefused;
  return WriterPutOutcome::kFailed;
}

}  // namespace

struct BackendWriter::Shared {
  std::shared_ptr<storage::SyncBackend> backend;
  BackendWriterEvents events;
  std::chrono::milliseconds retry_first;
  mutable std::mutex m;
  std::condition_variable cv;
  std::deque<BackendWriteItem> q;
  std::string writing;
  bool closed = false;

  void run();
};

void BackendWriter::Shared::run() {
  std::chrono::milliseconds pause = retry_first;
  bool failing = false;
  RepeatedLog failures;  // a location that refuses every attempt is one line and a count, not a line a try
  for (;;) {
    BackendWriteItem item;
    {
      std::unique_lock l(m);
      cv.wait(l, [&] { return closed || !q.empty(); });
      if (q.empty()) return;
      item = std::move(q.front());
      q.pop_front();
      writing = item.name;
    }
    const Status st = backend ? storage::sync_backend_put_clip(*backend, item.name, item.bytes)
                              : Status(core_error(CoreError::not_found("sync location")));
    const WriterPutOutcome outcome = writer_put_outcome(st);
    if (outcome == WriterPutOutcome::kFailed) {
      // One failure for as long as the clip and the kind stay the same: a WebDAV text names a
      // fresh temporary on every attempt.
      const CoreError* ce = as_core_error(st.error());
      failures.note(fmt::format("{} {} {}", item.name, ce ? core_error_code_name(ce->code) : "",
                                ce ? io_kind_name(ce->io.kind) : st.error().to_string()),
                    fmt::format("error: publish clip {}: {}; will retry", item.name,
                                ce ? core_error_fmt(*ce) : st.error().to_string()),
                    std::chrono::steady_clock::now());
      if (events.failed) events.failed(item.name, st.error());
      failing = true;
      std::unique_lock l(m);
      writing.clear();
      q.push_front(std::move(item));
      if (cv.wait_for(l, pause, [&] { return closed; })) return;
      pause = std::min(pause * 2, kPublishRetryMost);
      continue;
    }
    if (outcome == WriterPutOutcome::kRefused)
      log_fmt("error: publish clip {}: refused by the sync location: {}", item.name, st.error().to_string());
    if (events.done) events.done(item.name);
    if (failing && outcome == WriterPutOutcome::kWritten) {
      failing = false;
      failures.clear();
      pause = retry_first;
      if (events.recovered) events.recovered();
    }
    std::lock_guard l(m);
    writing.clear();
  }
}

BackendWriter::BackendWriter(std::shared_ptr<storage::SyncBackend> backend, BackendWriterEvents events,
                             std::chrono::milliseconds retry_first)
    : s_(std::make_shared<Shared>()) {
  s_->backend = std::move(backend);
  s_->events = std::move(events);
  s_->retry_first = retry_first;
}

BackendWriter::~BackendWriter() { close(); }

Status BackendWriter::start(platform::ThreadLauncher& threads) {
  if (thread_) return ok_status();
  {
    std::lock_guard l(s_->m);
    s_->closed = false;
  }
  auto s = s_;
  KST_TRY(thread_, threads.start(platform::ThreadSpec{"backend-writer", 0}, [s] { s->run(); }));
  return ok_status();
}

bool BackendWriter::try_push(BackendWriteItem item) {
  {
    std::lock_guard l(s_->m);
    if (s_->closed || !thread_ || s_->q.size() >= kBackendWriterQueue) return false;
    s_->q.push_back(std::move(item));
  }
  s_->cv.notify_one();
  return true;
}

bool BackendWriter::holds(std::string_view name) const {
  std::lock_guard l(s_->m);
  if (s_->writing == name) return true;
  return std::any_of(s_->q.begin(), s_->q.end(), [&](const BackendWriteItem& i) { return i.name == name; });
}

std::size_t BackendWriter::queued() const {
  std::lock_guard l(s_->m);
  return s_->q.size() + (s_->writing.empty() ? 0 : 1);
}

void BackendWriter::close() {
  {
    std::lock_guard l(s_->m);
    s_->closed = true;
  }
  s_->cv.notify_all();
  if (auto t = std::move(thread_)) t->join();
}

}  // namespace kst::desktop::sync
