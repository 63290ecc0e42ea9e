#include "desktop/app/periodic_tasks.hpp"

#include "core/base/log.hpp"
#include "desktop/app/panic.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::app {
namespace {

struct UpdatePeriodRow {
  std::string_view frequency;
  std::uint64_t period_ms;
};
constexpr UpdatePeriodRow kUpdatePeriods[] = {
    {"5min", 300'000},       {"hourly", 3'600'000},      {"daily", 86'400'000},
    {"weekly", 604'800'000}, {"monthly", 2'592'000'000},
};

bool periodic_quitting(const PeriodicTaskEnv& env) { return env.quitting && env.quitting->load(); }

// Sleeps, then answers whether the task goes on.
bool periodic_wait(const PeriodicTaskEnv& env, std::chrono::nanoseconds d) {
  env.sleeper->sleep_for(d);
  return !periodic_quitting(env);
}

// A body that fails ends only its pass: the panic hook records it and the task goes on.
void periodic_run(const std::function<void()>& body) {
  if (!body) return;
  try {
    body();
  } catch (const PanicUnwind&) {
  } catch (const std::exception& e) {
    run_panic_hook(PanicInfo{e.what(), __FILE__, static_cast<std::uint32_t>(__LINE__)});
  }
}

}  // namespace

bool task_initial_delay(const PeriodicTaskEnv& env) { return periodic_wait(env, kTaskFirstWait); }

namespace {

// First wait, then the body and the pause, until quitting.
void periodic_loop(const PeriodicTaskEnv& env, const std::function<void()>& body, std::chrono::milliseconds pause) {
  if (!task_initial_delay(env)) return;
  for (;;) {
    periodic_run(body);
    if (!periodic_wait(env, pause)) return;
  }
}

}  // namespace

std::optional<std::uint64_t> update_schedule_period_ms(std::string_view frequency) {
  for (const auto& row : kUpdatePeriods)
    if (row.frequency == frequency) return row.period_ms;
  return std::nullopt;
}

std::uint64_t update_random_delay_ms(std::uint64_t subsecond_ns, std::uint64_t period_ms) {
  const std::uint64_t bound = period_ms / 6;
  return bound == 0 ? 0 : subsecond_ns % bound;
}

bool update_check_due(std::string_view frequency, std::uint64_t last_check_ms, std::uint64_t now_ms,
                      std::uint64_t subsecond_ns) {
  const auto period = update_schedule_period_ms(frequency);
  if (!period) return false;
  const std::uint64_t elapsed = last_check_ms > now_ms ? 0 : now_ms - last_check_ms;
  return elapsed >= *period + update_random_delay_ms(subsecond_ns, *period);
}

std::uint64_t tray_change_signature(bool paused, std::uint64_t recent_clips, std::uint64_t contacts) {
  return static_cast<std::uint64_t>(paused) | ((recent_clips << 17) ^ (contacts * 2));
}

void scheduled_update_check_task(const PeriodicTaskEnv& env) {
  if (!task_initial_delay(env)) return;
  // Every start checks once, whatever the last check, unless checks are manual.
  if (env.state->settings->snapshot()->update_frequency != "manual") periodic_run(env.scheduled_update_check);
  for (;;) {
    if (!periodic_wait(env, kUpdateTaskPause)) return;
    const auto settings = env.state->settings->snapshot();
    const auto period = update_schedule_period_ms(settings->update_frequency);
    if (!period) continue;
    // The random delay comes from the first reading's sub-second part, "now" from the second.
    const std::int64_t first = env.clock->wall_ms();
    const std::uint64_t subsecond_ns = static_cast<std::uint64_t>(first % 1000) * 1'000'000;
    const std::int64_t now = env.clock->wall_ms();
    if (now <= 0) continue;
    if (update_check_due(settings->update_frequency, settings->last_update_check, static_cast<std::uint64_t>(now),
                         subsecond_ns))
      periodic_run(env.scheduled_update_check);
  }
}

void telemetry_ping_task(const PeriodicTaskEnv& env) { periodic_loop(env, env.telemetry_ping, kTelemetryTaskPause); }
void auto_report_task(const PeriodicTaskEnv& env) { periodic_loop(env, env.auto_report, kAutoReportTaskPause); }
void usage_push_task(const PeriodicTaskEnv& env) { periodic_loop(env, env.usage_push, kUsagePushTaskPause); }

void materialized_sweep_task(const PeriodicTaskEnv& env) {
  periodic_loop(
      env,
      [&env] {
        if (!env.materialized_sweep) return;
        const std::size_t n = env.materialized_sweep();
        if (n > 0) log_line("swept " + std::to_string(n) + " materialized files");
      },
      kMaterializedSweepTaskPause);
}

void tray_refresh_task(const PeriodicTaskEnv& env) {
  if (!env.tray_changes) return;
  std::uint64_t kept = ~std::uint64_t{0};
  std::uint64_t heard = 0;
  for (;;) {
    const auto rung = env.tray_changes->wait_past(heard);
    if (!rung || periodic_quitting(env)) return;
    heard = *rung;
    const std::uint64_t sig =
        tray_change_signature(env.state->settings->snapshot()->paused, env.recent_changes ? env.recent_changes() : 0,
                              env.state->shell.contacts_version.load());
    if (sig != kept) {
      kept = sig;
      periodic_run(env.tray_menu_refresh);
    }
    // The status the tooltip shows has inputs of its own; it is set only when its text changes.
    periodic_run(env.tray_status_refresh);
    if (!periodic_wait(env, kTrayRefreshSettle)) return;
  }
}

}  // namespace kst::desktop::app
