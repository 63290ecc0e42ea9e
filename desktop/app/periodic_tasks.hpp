#pragma once
// The long-lived background duties: the scheduled update check, the telemetry ping, the automatic
// crash report, the usage push, the sweep of materialized files and the tray refresh. Each runs as
// a loop on a thread of its own that waits through an injected sleeper on an injected clock, so
// tests run the schedules in milliseconds. Every loop ends at its next pass once quitting began;
// the thread owner's stop sets quitting and cuts the wait short, so the join follows at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/base/change_bell.hpp"
#include "core/base/clock.hpp"
#include "desktop/app/app_state.hpp"

namespace kst::desktop::app {

inline constexpr std::chrono::milliseconds kTaskFirstWait{15'000};
inline constexpr std::chrono::milliseconds kUpdateTaskPause{60'000};
inline constexpr std::chrono::milliseconds kTelemetryTaskPause{21'600'000};
inline constexpr std::chrono::milliseconds kAutoReportTaskPause{60'000};
inline constexpr std::chrono::milliseconds kUsagePushTaskPause{300'000};
inline constexpr std::chrono::milliseconds kMaterializedSweepTaskPause{300'000};
// After a refresh the tray lets changes gather this long, so a burst of them (a start-up's replay,
// a thousand captures) costs a few refreshes, not one each.
inline constexpr std::chrono::milliseconds kTrayRefreshSettle{250};

// The period of an `update_frequency` value; none for "manual" and for texts outside the table.
std::optional<std::uint64_t> update_schedule_period_ms(std::string_view frequency);
// The random part added to the period: the clock's sub-second nanoseconds modulo period / 6.
std::uint64_t update_random_delay_ms(std::uint64_t subsecond_ns, std::uint64_t period_ms);
// Whether a periodic check is due at `now_ms` (a `last_check_ms` in the future counts as now).
bool update_check_due(std::string_view frequency, std::uint64_t last_check_ms, std::uint64_t now_ms,
                      std::uint64_t subsecond_ns);
// paused OR ((recent-clips counter << 17) XOR (contacts counter * 2)), wrapping.
std::uint64_t tray_change_signature(bool paused, std::uint64_t recent_clips, std::uint64_t contacts);

// How a task waits: the program's is its thread owner, whose stop ends every wait at once.
class TaskSleeper {
 public:
  virtual ~TaskSleeper() = default;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// What the tasks run. Unset bodies are skipped (their subsystem is not there yet).
struct PeriodicTaskEnv {
  std::shared_ptr<AppState> state;
  const Clock* clock = nullptr;
  TaskSleeper* sleeper = nullptr;
  const std::atomic<bool>* quitting = nullptr;
  std::function<void()> scheduled_update_check;
  std::function<void()> telemetry_ping;
  std::function<void()> auto_report;
  std::function<void()> usage_push;
  std::function<std::size_t()> materialized_sweep;  // the number of entries removed
  std::function<void()> tray_menu_refresh;
  std::function<void()> tray_status_refresh;      // the icon's tooltip, at every ring
  std::function<std::uint64_t()> recent_changes;  // of the tray's recent clips
  std::shared_ptr<ChangeBell> tray_changes;       // rings when the tray's inputs change; closed at the stop
};

// Every task's first wait (15 s, so start-up is not crowded); false once quitting began.
bool task_initial_delay(const PeriodicTaskEnv& env);

// The loops; each returns only once quitting began.
void scheduled_update_check_task(const PeriodicTaskEnv& env);
void telemetry_ping_task(const PeriodicTaskEnv& env);
void auto_report_task(const PeriodicTaskEnv& env);
void usage_push_task(const PeriodicTaskEnv& env);
void materialized_sweep_task(const PeriodicTaskEnv& env);
// Sleeps on `tray_changes` (no timed wake while nothing changes) and refreshes when the signature
// moved; without a bell there is no tray to follow and it returns at once.
void tray_refresh_task(const PeriodicTaskEnv& env);

}  // namespace kst::desktop::app
