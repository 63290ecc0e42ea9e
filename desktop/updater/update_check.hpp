#pragma once
// What the program decides around its updater: the three page commands' bodies, the scheduled
// check of the periodic update task, the bookkeeping of the last check and of the version found,
// the notification of an available update and the failure event for telemetry.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/app/shell_commands.hpp"
#include "desktop/updater/updater.hpp"

namespace kst::desktop::updater {

inline constexpr std::string_view kUpdateNotifyTitle = "Kestralon update available";
inline constexpr std::string_view kUpdateFailedEvent = "update_failed";

// What the update flows reach outside themselves. Unset members do nothing.
struct UpdateHost {
  std::function<Result<std::unique_ptr<Updater>>()> build_updater;
  // A desktop notification through the notification facility; failures are its own business.
  std::function<void(std::string_view title, std::string_view body)> notify;
  // Anonymous telemetry; the receiver honours `telemetry_enabled` itself.
  std::function<void(std::string_view event, std::string_view detail)> telemetry_event;
  std::function<void()> shutdown;  // the common stop step (app_shutdown)
  std::function<void()> restart;   // starts the installed program and ends this one
  const Clock* clock = nullptr;
};

// "Version {} is ready. Open Kestralon to update."
std::string update_notify_body(std::string_view version);

// The page's "Update now": checks and, when a newer release exists, installs it and restarts
// (after which nothing answers) and answers its version. Nothing found means the build is
// current: the version the status named is forgotten, so no page goes on offering it.
Result<std::optional<std::string>> check_for_update(app::AppState& state, UpdateHost& host);
// The newer release's version, or none; records nothing.
Result<std::optional<std::string>> update_available(UpdateHost& host);
// "Check now": as update_available, then records the result and the time of the check.
Result<std::optional<std::string>> check_updates_now(app::AppState& state, UpdateHost& host);
// The body of ShellCommandHost::update_check: one of the three above by `which` (an install
// that went ahead answers none, though the restart has already begun).
Result<std::optional<std::string>> update_check_run(app::AppState& state, UpdateHost& host, app::UpdateCheck which);
// One check of the periodic update task; reports only to the log.
void scheduled_update_check(app::AppState& state, UpdateHost& host);

// `last_update_check` = now, saved; a failed save is ignored.
void note_update_check_time(app::AppState& state, const Clock& clock);
void app_state_set_update_info(app::AppState& state, std::optional<std::string> version);
// Shown only while the notifications switch is on.
void notify_update_available(app::AppState& state, UpdateHost& host, std::string_view version);

}  // namespace kst::desktop::updater
