#include "desktop/sync/backend_writer.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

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
  if (ce && (ce->code == CoreErrorCode::kMalformedClip || core_error_kind(*ce) == ErrorKind::kValidation))
    return WriterPutOutcome::kRefused;
  return WriterPutOutcome::kFailed;
}

// A failure that denies the right to the name (HTTP 403, a file it may not write), as opposed to a
// location that is full, away or failing.
bool writer_right_denied(const Status& st) {
  const CoreError* ce = st ? nullptr : as_core_error(st.error());
  return ce && ce->io.kind == IoKind::kPermissionDenied;
}

}  // namespace

struct BackendWriter::Shared {
  using TimePoint = std::chrono::steady_clock::time_point;
  // A queued clip and how its earlier attempts went.
  struct Queued {
    BackendWriteItem item;
    TimePoint not_before{};                 // its own back-off after a failure of its own
    std::chrono::milliseconds backoff{0};   // zero: it has not failed
    std::size_t refusals = 0;               // failures that show the location refuses this name
    std::uint64_t written_at_failure = 0;   // `written` at its last failure
    std::uint64_t answered_at_failure = 0;  // `answered` at its last failure
  };

  std::shared_ptr<storage::SyncBackend> backend;
  BackendWriterEvents events;
  std::chrono::milliseconds retry_first;
  mutable std::mutex m;
  std::condition_variable cv;
  std::deque<Queued> q;
  std::string writing;
  std::set<std::string, std::less<>> set_aside;  // refused by name: waiting for a retry or the next start
  std::uint64_t answered = 0;                    // the location's answers to reads so far
  bool closed = false;

  void run();
  // Under `m`: the queue's place of the next clip to try, or none while every clip waits out its
  // back-off (`wake` then says until when).
  std::optional<std::size_t> next_due(bool location_down, TimePoint now, TimePoint& wake) const;
};

std::optional<std::size_t> BackendWriter::Shared::next_due(bool location_down, TimePoint now, TimePoint& wake) const {
  if (q.empty()) return std::nullopt;
  // While the location refuses everything, one attempt a pause: a clip not tried yet (which may be
  // taken where the others are not), else the head, which keeps the queue's order for the recovery.
  if (location_down) {
    for (std::size_t i = 0; i < q.size(); ++i)
      if (q[i].backoff.count() == 0) return i;
    return 0;
  }
  wake = TimePoint::max();
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (q[i].not_before <= now) return i;
    wake = std::min(wake, q[i].not_before);
  }
  return std::nullopt;
}

void BackendWriter::Shared::run() {
  std::chrono::milliseconds pause = retry_first;
  bool failing = false;        // the location took nothing for a while, since the last success
  bool last_failed = false;    // the attempt before this one failed
  bool location_down = false;  // two attempts in a row failed: the location takes nothing now
  std::uint64_t written = 0;   // clips written so far
  RepeatedLog failures;        // a location that refuses every attempt is one line and a count, not a line a try
  for (;;) {
    Queued entry;
    std::size_t place = 0;
    {
      std::unique_lock l(m);
      std::optional<std::size_t> at;
      for (;;) {
        TimePoint wake{};
        at = next_due(location_down, std::chrono::steady_clock::now(), wake);
        if (at || closed) break;
        // Nothing due: a new clip, the close, or the end of the nearest back-off.
        if (q.empty())
          cv.wait(l);
        else
          cv.wait_until(l, wake);
      }
      // Closed: what is left waiting out a back-off stays in the publish journal for the next start.
      if (!at) return;
      place = *at;
      entry = std::move(q[place]);
      q.erase(q.begin() + static_cast<std::ptrdiff_t>(*at));
      writing = entry.item.name;
    }
    BackendWriteItem& item = entry.item;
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
      location_down = last_failed;
      if (location_down) failing = true;
      last_failed = true;
      std::uint64_t answered = 0;
      {
        std::lock_guard l(m);
        answered = this->answered;
      }
      // The location took other clips since this one last failed, or it took clips before and has
      // answered reads since while it denies the right to this name: it refuses this name, not all.
      const bool took_others = written > entry.written_at_failure;
      const bool denied_while_answering =
          written > 0 && answered > entry.answered_at_failure && writer_right_denied(st);
      if (entry.backoff.count() > 0 && (took_others || denied_while_answering)) ++entry.refusals;
      entry.written_at_failure = written;
      entry.answered_at_failure = answered;
      entry.backoff = entry.backoff.count() == 0 ? retry_first : std::min(entry.backoff * 2, kPublishRetryMost);
      entry.not_before = std::chrono::steady_clock::now() + entry.backoff;
      if (entry.refusals >= kPublishRefusalsMost) {
        log_fmt(
            "error: publish clip {}: the sync location keeps refusing it while it takes other clips; it is "
            "tried again at the next start or on Retry now",
            item.name);
        {
          std::lock_guard l(m);
          writing.clear();
          set_aside.insert(item.name);
        }
        if (events.set_aside) events.set_aside(item.name, st.error());
        continue;
      }
      std::unique_lock l(m);
      writing.clear();
      // Back in its place in the queue, which keeps its order for when the location takes it.
      q.insert(q.begin() + static_cast<std::ptrdiff_t>(std::min(place, q.size())), std::move(entry));
      if (closed) return;
      if (!location_down) continue;  // the clips behind it are tried at once
      if (cv.wait_for(l, pause, [&] { return closed; })) return;
      pause = std::min(pause * 2, kPublishRetryMost);
      continue;
    }
    last_failed = false;
    location_down = false;
    if (outcome == WriterPutOutcome::kRefused)
      log_fmt("error: publish clip {}: refused by the sync location: {}", item.name, st.error().to_string());
    if (events.done) events.done(item.name);
    if (outcome == WriterPutOutcome::kWritten) ++written;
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
    s_->q.push_back({std::move(item)});
  }
  s_->cv.notify_one();
  return true;
}

bool BackendWriter::holds(std::string_view name) const {
  std::lock_guard l(s_->m);
  if (s_->writing == name || s_->set_aside.contains(name)) return true;
  return std::any_of(s_->q.begin(), s_->q.end(), [&](const Shared::Queued& i) { return i.item.name == name; });
}

std::size_t BackendWriter::queued() const {
  std::lock_guard l(s_->m);
  return s_->q.size() + (s_->writing.empty() ? 0 : 1);
}

void BackendWriter::location_answered() {
  std::lock_guard l(s_->m);
  ++s_->answered;
}

std::size_t BackendWriter::release_set_aside() {
  std::lock_guard l(s_->m);
  const std::size_t n = s_->set_aside.size();
  s_->set_aside.clear();
  return n;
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
