// The runner of the "sync" thread: the passes on the steady clock, and the sleeps on the wake between
// them.
#include <algorithm>
#include <thread>

#include "desktop/sync/sync_loop.hpp"

namespace kst::desktop::sync {

ClipboardSyncLoop::ClipboardSyncLoop(platform::ThreadLauncher& threads, SyncLoopEnv env, std::chrono::milliseconds tick)
    : threads_(threads), env_(std::move(env)), tick_(tick) {}

Result<std::unique_ptr<platform::ThreadHandle>> ClipboardSyncLoop::spawn(SyncLoopStart start) {
  auto wake = std::make_shared<platform::ChangeWake>();
  auto requests = start.requests;
  SyncLoopEnv env = env_;
  env.poll_in_background = true;
  env.wake = wake;
  env.poll_every = tick_ * static_cast<std::int64_t>(kPollEveryTicks);
  // A resume the system announces runs a pass at once.
  if (env.sleep) env.sleep->set_resume_wake(wake);
  auto sleep = env.sleep;
  auto status = start.status;
  auto loop = std::make_shared<SyncLoop>(std::move(start), std::move(env));
  platform::Clipboard& clipboard = env_.clipboard;
  const auto tick = tick_;
  return threads_.start(platform::ThreadSpec{"sync", 0}, [loop, wake, requests, status, sleep, &clipboard, tick] {
    using SteadyClock = std::chrono::steady_clock;
    clipboard.set_change_wake(wake);
    requests->set_wake(wake);
    *status->loop_wake.lock() = wake;
    loop->start_up();
    auto tick_start = SteadyClock::now();
    WokenPassPace pace{tick_start};
    while (loop->pass()) {
      const std::uint64_t ahead = loop->ticks_to_next_due();
      const auto due = tick_start + static_cast<std::int64_t>(ahead) * tick;
      if (wake->wait_until(due)) {
        // A ring past the burst waits for its place in the pace (a ring meanwhile is kept for after it).
        if (const auto at = pace.admit(SteadyClock::now()); at > SteadyClock::now())
          std::this_thread::sleep_until(std::min(due, at));
        const auto now = SteadyClock::now();
        if (now < due) {
          const auto passed = static_cast<std::uint64_t>((now - tick_start) / tick);
          tick_start += static_cast<std::int64_t>(passed) * tick;
          if (passed > 0) loop->after_sleep(passed);
          continue;
        }
      }
      // Ticks keep their pace; after a stall (or a suspend) the next one is a whole tick away.
      const auto now = SteadyClock::now();
      tick_start = now - due >= tick ? now : due;
      loop->after_sleep(ahead);
    }
    if (auto held = status->loop_wake.lock(); *held == wake) *held = nullptr;  // a later loop may hold it now
    requests->set_wake(nullptr);
    clipboard.set_change_wake(nullptr);
    if (sleep) sleep->set_resume_wake(nullptr);
    loop->finish();
  });
}

}  // namespace kst::desktop::sync
