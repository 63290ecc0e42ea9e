#pragma once
// What the program decides around its updater: the three page commands' bodies, the scheduled
// check of the periodic update task, the bookkeeping of the last check and of the version found,
// the notification of an available update and the failure event for telemetry.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/updater/update_notes.hpp"
#include "desktop/updater/updater.hpp"

namespace kst::desktop::updater {

inline constexpr std::string_view kUpdateNotifyTitle = "Kestralon update available";
inline constexpr std::string_view kUpdateFailedEvent = "update_failed";

// The page's three update commands.
enum class UpdateCheck : std::uint8_t {
  kInstall,  // check_for_update: install a newer version and restart (no answer then)
  kPeek,     // update_available: answer the newer version, change nothing
  kManual,   // check_updates_now: answer it and keep the outcome for the status record
};

// What the update flows read and keep: the settings (the time of the last check, the automatic
// install and notification switches) and the notes kept between checks.
struct UpdateState {
  settings::SettingsStore& settings;
  UpdateNotes& notes;
};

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
Result<std::optional<std::string>> check_for_update(UpdateState state, UpdateHost& host);
// The newer release's version, or none; records nothing.
Result<std::optional<std::string>> update_available(UpdateHost& host);
// "Check now": as update_available, then records the result and the time of the check.
Result<std::optional<std::string>> check_updates_now(UpdateState state, UpdateHost& host);
// The body of the page's update commands: one of the three above by `which` (an install that went
// ahead answers none, though the restart has already begun).
Result<std::optional<std::string>> update_check_run(UpdateState state, UpdateHost& host, UpdateCheck which);
// One check of the periodic update task; reports only to the log.
void scheduled_update_check(UpdateState state, UpdateHost& host);

// `last_update_check` = now, saved; a failed save is ignored.
void note_update_check_time(settings::SettingsStore& settings, const Clock& clock);
void update_notes_set_found(UpdateNotes& notes, std::optional<std::string> version);
// Shown only while the notifications switch is on.
void notify_update_available(settings::SettingsStore& settings, UpdateHost& host, std::string_view version);

}  // namespace kst::desktop::updater
