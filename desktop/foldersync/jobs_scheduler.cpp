/*
 * Runs saved jobs on a background thread fed by a queue of requested names. The loop waits on the
 * queue, runs the job a request names, and on a timeout checks the enabled jobs for due triggers.
 * It returns once the queue is closed, which is why stop() closes before it joins. Each start
 * gives its thread a queue and connection of its own.
 */
#include "desktop/foldersync/jobs_scheduler.hpp"

#include "core/base/log.hpp"

namespace kst::desktop::foldersync {

namespace engine = ::kst::foldersync;

bool JobRequestQueue::push(std::string name) {
  {
    std::lock_guard l(m_);
    if (closed_) return false;
    pending_.push_back(std::move(name));
  }
  cv_.notify_all();
  return true;
}

void JobRequestQueue::close() {
  {
    std::lock_guard l(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

// Passing through the lock first keeps the notification from falling between a waiter's check of
// the clock and its sleep, where it would be lost.
void JobRequestQueue::wake() {
  { std::lock_guard l(m_); }
  cv_.notify_all();
}

JobRequestQueue::Received JobRequestQueue::wait(const Clock& clock, std::chrono::milliseconds timeout) {
  std::unique_lock l(m_);
  // Counted and announced for wait_for_waits, which sleeps on the same condition variable; that
  // sharing is also why notify_all is used.
  ++waits_;
  cv_.notify_all();
  const auto deadline = clock.monotonic() + timeout;
  for (;;) {
    // Closing wins over pending names, so requests still queued at that moment are dropped. A
    // pending name in turn wins over an expired deadline.
    if (closed_) return {Received::Kind::kClosed, {}};
    if (!pending_.empty()) {
      Received r{Received::Kind::kRequest, std::move(pending_.front())};
      pending_.pop_front();
      return r;
    }
    const auto now = clock.monotonic();
    if (now >= deadline) return {Received::Kind::kTimeout, {}};
    // This sleeps in real time while the deadline is in the given clock's time, so each wakeup
    // goes round the loop and checks everything again.
    cv_.wait_for(l, deadline - now);
  }
}

bool JobRequestQueue::wait_for_waits(std::uint64_t count, std::chrono::milliseconds real_timeout) const {
  std::unique_lock l(m_);
  return cv_.wait_for(l, real_timeout, [&] { return waits_ >= count; });
}

// A job that has not run, or whose last run lies in the future after the clock was set back, is
// due. Otherwise whole seconds count: with a period of 60 and a last run at 1000 ms, 60999 gives
// 59 and is not due, while 61000 gives 60 and is.
bool scheduler_period_due(std::uint64_t period_s, std::optional<std::int64_t> last_run_ms, std::int64_t now_ms) {
  if (!last_run_ms || now_ms < *last_run_ms) return true;
  return static_cast<std::uint64_t>((now_ms - *last_run_ms) / 1000) >= period_s;
}

void run_folder_sync_scheduler(sqlite::Connection db, std::shared_ptr<JobRequestQueue> queue, const Clock& clock,
                               RunUsageSink usage, ChangeBell& runs_written) {
  log_line("folder sync scheduler started");
  // Kept in memory only, so after a restart each enabled periodic job is due at the first timeout.
  std::map<std::string, std::int64_t> last_run;
  for (;;) {
    const JobRequestQueue::Received got = queue->wait(clock, kSchedulerWait);
    if (got.kind == JobRequestQueue::Received::Kind::kClosed) return;
    // Read anew each round, so saved edits take effect without a restart.
    auto specs = jobs_load_specs(db);
    if (!specs) continue;
    if (got.kind == JobRequestQueue::Received::Kind::kRequest) {
      for (const JobSpec& spec : *specs) {
        // A request looks at the name alone: it also runs a job that is disabled or not yet due.
        if (spec.config.name != got.name) continue;
        (void)run_folder_sync_job(db, spec, clock, usage);
        runs_written.ring();
        last_run[spec.config.name] = clock.wall_ms();
        break;
      }
      continue;
    }
    for (const JobSpec& spec : *specs) {
      if (!spec.config.enabled) continue;
      bool due = false;
      if (const auto period = engine::job_trigger_period_s(spec)) {
        const auto it = last_run.find(spec.config.name);
        due = scheduler_period_due(*period, it == last_run.end() ? std::nullopt : std::optional(it->second),
                                   clock.wall_ms());
      } else if (spec.trigger == "on_change") {
        due = foldersync_job_changed(db, spec, clock);
      }
      if (!due) continue;
      (void)run_folder_sync_job(db, spec, clock, usage);
      runs_written.ring();
      // Taken after the run, successful or not, so the period counts from the end of one run to
      // the start of the next.
      last_run[spec.config.name] = clock.wall_ms();
    }
  }
}

FolderSyncScheduler::FolderSyncScheduler(std::optional<std::filesystem::path> data_dir, const Clock& clock,
                                         RunUsageSink usage, SchedulerThreadGuard guard)
    : data_dir_(std::move(data_dir)), clock_(clock), usage_(std::move(usage)), guard_(std::move(guard)) {}

FolderSyncScheduler::~FolderSyncScheduler() { stop(); }

Status FolderSyncScheduler::start() {
  // Opened before the old queue is closed, so a failed start leaves a scheduler that is already
  // running as it was.
  KST_TRY(sqlite::Connection db, jobs_db_open_default(data_dir_));
  auto queue = std::make_shared<JobRequestQueue>();
  std::lock_guard l(m_);
  // The older thread finishes the run it is in, then sees the closed queue and returns; its handle
  // stays in threads_ until stop() joins it.
  if (sender_) sender_->close();
  sender_ = queue;
  changes_->ring();  // a start after a reset may find another jobs.db
  auto body = [db = std::make_shared<sqlite::Connection>(std::move(db)), queue, &clock = clock_, usage = usage_,
               guard = guard_, changes = changes_]() mutable {
    const std::function<void()> loop = [&] {
      run_folder_sync_scheduler(std::move(*db), queue, clock, usage, *changes);
    };
    if (guard) {
      guard(loop);
    } else {
      loop();
    }
    queue->close();  // a thread that ended (even by a panic) refuses later sends instead of losing them
  };
  threads_.emplace_back(std::move(body));
  return ok_status();
}

void FolderSyncScheduler::stop() {
  // The threads are moved out and joined without the lock, because a run can take long and
  // request() would block on it meanwhile. A second stop() finds nothing left to join.
  std::vector<std::thread> threads;
  {
    std::lock_guard l(m_);
    if (sender_) sender_->close();
    sender_.reset();
    threads.swap(threads_);
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

FolderSyncScheduler::Send FolderSyncScheduler::request(std::string name) {
  std::lock_guard l(m_);
  if (!sender_) return Send::kNotRunning;
  return sender_->push(std::move(name)) ? Send::kSent : Send::kClosed;
}

std::shared_ptr<JobRequestQueue> FolderSyncScheduler::queue() const {
  std::lock_guard l(m_);
  return sender_;
}

}  // namespace kst::desktop::foldersync
