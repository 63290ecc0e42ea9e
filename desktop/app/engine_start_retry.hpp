#pragma once
// An engine start that failed at launch (a WebDAV server answering an error, a folder on a drive
// not mounted yet) is tried again on the set-up's "engine-start-retry" thread, after a back-off
// that doubles from 1 s to 60 s as the engine's other retries do. It ends once the engine runs (by
// this start, or by another one: the pages' retry, a location switch), once the device turns out
// not to be set up, or when the program quits; each failed try is logged with the next wait.
//
// A refusal of the settings themselves (a sync method this version does not know) is not tried
// again on the same settings, which would only meet it again: it is said once, and the next try
// waits for the sync location's settings to change.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/change_bell.hpp"
#include "core/base/result.hpp"
#include "desktop/app/periodic_tasks.hpp"
#include "desktop/app/setup_step.hpp"
#include "desktop/settings/settings_store.hpp"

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
  // Rung when the sync location's settings change (engine_start_location_watch) and closed at the
  // stop; `location_seen` is its count before the launch's start read the settings. Without it a
  // refusal of the settings ends the retries.
  std::shared_ptr<ChangeBell> location_changes;
  std::uint64_t location_seen = 0;
};

// The thread's body, after the launch's start failed with `launch`; returns when the engine runs,
// the device is not set up, or on quit.
void engine_start_retry_thread(const EngineStartRetryEnv& env, const Error& launch);

// Rings `bell` at each save that changes where the clips sync (the method, the folder, the WebDAV
// address or user).
[[nodiscard]] settings::SettingsStore::Subscription engine_start_location_watch(settings::SettingsStore& settings,
                                                                                std::weak_ptr<ChangeBell> bell);

}  // namespace kst::desktop::app
