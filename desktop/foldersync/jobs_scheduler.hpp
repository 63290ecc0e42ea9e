#pragma once
// The folder-sync scheduler: one "jobs-scheduler" thread that wakes at least every 30 seconds,
// runs the enabled jobs that are due by their trigger one after another, and between passes runs
// the jobs the pages ask for by name. Time comes from the injected clock; closing the request
// queue stops the thread at its next wait (or at once when it is waiting).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "desktop/foldersync/job_run.hpp"

namespace kst::desktop::foldersync {

inline constexpr std::chrono::seconds kSchedulerWait{30};

// Runs the "jobs-scheduler" thread's body under the program's thread guard (start-up hands its own
// in); without one the body runs bare.
using SchedulerThreadGuard = std::function<void(const std::function<void()>& body)>;

// The request channel: many senders, one receiver.
class JobRequestQueue {
 public:
  struct Received {
    enum class Kind : std::uint8_t { kRequest, kTimeout, kClosed };
    Kind kind = Kind::kTimeout;
    std::string name;
  };

  // False once the queue is closed.
  bool push(std::string name);
  void close();
  // Waits until a request arrives, the queue closes, or `timeout` has passed on `clock`. With a
  // clock that tests move by hand, wake() makes the waiter look at the clock again.
  Received wait(const Clock& clock, std::chrono::milliseconds timeout);
  void wake();
  // Whether `count` waits have begun within `real_timeout` (tests use it to know the scheduler is
  // idle).
  bool wait_for_waits(std::uint64_t count, std::chrono::milliseconds real_timeout) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::deque<std::string> pending_;
  bool closed_ = false;
  std::uint64_t waits_ = 0;
};

// Whether a periodic job is due: never run, the wall clock set back past its last run, or at least
// its period in whole seconds since then.
bool scheduler_period_due(std::uint64_t period_s, std::optional<std::int64_t> last_run_ms, std::int64_t now_ms);

// The thread body: returns when the queue closes.
void run_folder_sync_scheduler(sqlite::Connection db, std::shared_ptr<JobRequestQueue> queue, const Clock& clock,
                               RunUsageSink usage, ChangeBell& runs_written);

// The application's scheduler slot: the sending end (empty until started) and the thread.
class FolderSyncScheduler {
 public:
  FolderSyncScheduler(std::optional<std::filesystem::path> data_dir, const Clock& clock, RunUsageSink usage,
                      SchedulerThreadGuard guard = {});
  ~FolderSyncScheduler();
  FolderSyncScheduler(const FolderSyncScheduler&) = delete;
  FolderSyncScheduler& operator=(const FolderSyncScheduler&) = delete;

  // Opens jobs.db and starts the thread; a running scheduler is replaced (its queue closes, so it
  // leaves at its next wait). Fails with the open's text ("no data dir", ...).
  Status start();
  // Closes the queue and joins every scheduler thread this object started.
  void stop();

  enum class Send : std::uint8_t { kSent, kNotRunning, kClosed };
  Send request(std::string name);

  const std::optional<std::filesystem::path>& data_dir() const { return data_dir_; }
  // Rung after every write of jobs.db: a job saved or deleted, a run recorded, a start.
  const std::shared_ptr<ChangeBell>& changes() const { return changes_; }
  // The current queue (tests wait on it); null before start.
  std::shared_ptr<JobRequestQueue> queue() const;

 private:
  std::optional<std::filesystem::path> data_dir_;
  const Clock& clock_;
  RunUsageSink usage_;
  SchedulerThreadGuard guard_;
  mutable std::mutex m_;
  std::shared_ptr<JobRequestQueue> sender_;
  std::vector<std::thread> threads_;
  const std::shared_ptr<ChangeBell> changes_ = std::make_shared<ChangeBell>();
};

}  // namespace kst::desktop::foldersync
