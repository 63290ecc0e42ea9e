#pragma once
// The owner of a group of background threads. Its threads wait through its sleeper, which its
// stop wakes at once, and end once `stopping()` is set; stop_and_join() then joins every one of
// them, so nothing they reach may go before it returns. A thread that cannot start after the stop
// began is refused, so none outlives the join.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/stop_token.hpp"
#include "desktop/app/periodic_tasks.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

class ThreadOwner final : public TaskSleeper {
 public:
  ThreadOwner() = default;
  ThreadOwner(const ThreadOwner&) = delete;
  ThreadOwner& operator=(const ThreadOwner&) = delete;
  ~ThreadOwner() override { stop_and_join(); }

  // A thread that runs `body` under the guard with `label` (run_guarded_thread). False once the
  // stop began; a thread the system refuses is a panic: "failed to spawn thread".
  bool start_labelled(std::string_view label, std::function<void()> body);
  // A plain thread (the body guards its own passes); false when refused or the stop began.
  bool start_task(std::function<void()> body);
  // A thread with a system-level name from `launcher`, unguarded as spawn_named_thread's; false
  // when the launcher refused it or the stop began.
  bool start_named(platform::ThreadLauncher& launcher, std::string_view name, std::function<void()> body);
  // Runs once when the stop begins, before the joins (to close what a thread waits on); at once
  // when the stop already began.
  void on_stop(std::function<void()> fn);

  // Sleeps `d`, or until the stop begins.
  void sleep_for(std::chrono::nanoseconds d) override { (void)stop_.wait_for(d); }
  const std::atomic<bool>& stopping() const { return stop_.flag(); }

  // Sets `stopping`, wakes every sleeper, runs the stop hooks and joins every thread. From one of
  // its own threads it is a panic (the thread would wait for itself).
  void stop_and_join();

 private:
  struct Owned {
    std::thread plain;
    std::unique_ptr<platform::ThreadHandle> handle;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Owned> take_finished_locked();
  static void join_all(std::vector<Owned>& threads);

  std::mutex m_;
  StopToken stop_;
  std::vector<Owned> threads_;
  std::vector<std::function<void()>> stop_hooks_;
};

}  // namespace kst::desktop::app
