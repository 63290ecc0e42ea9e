#pragma once
// An engine start that failed at launch (a WebDAV server answering an error, a folder on a drive
// not mounted yet) is tried again on the set-up's "engine-start-retry" thread, after a back-off
// that doubles from 1 s to 60 s as the engine's other retries do. It ends once the engine runs (by
// this start, or by another one: the pages' retry, a location switch), once the device turns out
// not to be set up, or when the program quits; each failed try is logged with the next wait.

#include <atomic>
#include <chrono>
#include <functional>

#include "core/base/result.hpp"
#include "desktop/app/periodic_tasks.hpp"
#include "desktop/app/setup_step.hpp"

namespace kst::desktop::app {

inline constexpr std::chrono::milliseconds kEngineStartRetryFirst{1'000};
inline constexpr std::chrono::milliseconds kEngineStartRetryMost{60'000};

struct EngineStartRetryEnv {
  std::function<Result<EngineStartOutcome>()> start;
  std::function<bool()> running;  // an engine runs already
  TaskSleeper* sleeper = nullptr;
  const std::atomic<bool>* quitting = nullptr;
  std::chrono::milliseconds first = kEngineStartRetryFirst;
  std::chrono::milliseconds most = kEngineStartRetryMost;
};

// The thread's body; returns when the engine runs, the device is not set up, or on quit.
void engine_start_retry_thread(const EngineStartRetryEnv& env);

}  // namespace kst::desktop::app
