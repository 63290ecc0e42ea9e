#include "desktop/updater/update_check.hpp"

#include "core/base/log.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/updater/update_failure.hpp"

namespace kst::desktop::updater {
namespace {

struct UpdateFound {
  std::unique_ptr<Updater> updater;
  std::optional<UpdateRelease> release;
};

Result<UpdateFound> update_build_and_check(UpdateHost& host) {
  if (!host.build_updater) return updater_error(UpdaterFailureKind::kNoEndpoints, std::string(kUpdaterNoEndpoints));
  KST_TRY(auto updater, host.build_updater());
  KST_TRY(auto release, updater->check());
  return UpdateFound{std::move(updater), std::move(release)};
}

// Download, verification and installation; a failure is reported to telemetry by its kind.
Status update_install(UpdateHost& host, Updater& updater, const UpdateRelease& release) {
  if (auto st = updater.download_and_install(release); !st) {
    if (host.telemetry_event)
      host.telemetry_event(kUpdateFailedEvent, update_failure_kind(updater_failure_of(st.error())));
    return st;
  }
  log_line("updated to v" + release.version + "; restarting");
  if (host.shutdown) host.shutdown();
  if (host.restart) host.restart();
  return ok_status();
}

}  // namespace

std::string update_notify_body(std::string_view version) {
  return "Version " + std::string(version) + " is ready. Open Kestralon to update.";
}

void note_update_check_time(settings::SettingsStore& settings, const Clock& clock) {
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.wall_ms()));
  (void)settings.change([now](settings::AppConfig& c) { c.last_update_check = now; });
}

void update_notes_set_found(UpdateNotes& notes, std::optional<std::string> version) {
  auto slot = notes.found.lock();
  if (slot.was_poisoned()) return;
  *slot = std::move(version);
}

void notify_update_available(settings::SettingsStore& settings, UpdateHost& host, std::string_view version) {
  if (!settings.snapshot()->notifications || !host.notify) return;
  host.notify(kUpdateNotifyTitle, update_notify_body(version));
}

Result<std::optional<std::string>> check_for_update(UpdateState state, UpdateHost& host) {
  KST_TRY(auto found, update_build_and_check(host));
  if (!found.release) {
    log_line("update check: already current");
    update_notes_set_found(state.notes, std::nullopt);
    return std::optional<std::string>();
  }
  log_line("update check: v" + found.release->version + " available; installing");
  KST_TRY_STATUS(update_install(host, *found.updater, *found.release));
  return std::optional<std::string>(found.release->version);
}

Result<std::optional<std::string>> update_available(UpdateHost& host) {
  KST_TRY(auto found, update_build_and_check(host));
  if (!found.release) return std::optional<std::string>();
  return std::optional<std::string>(found.release->version);
}

Result<std::optional<std::string>> check_updates_now(UpdateState state, UpdateHost& host) {
  KST_TRY(auto found, update_available(host));
  update_notes_set_found(state.notes, found);
  if (host.clock) note_update_check_time(state.settings, *host.clock);
  log_line("manual update check: " + found.value_or("up to date"));
  return found;
}

Result<std::optional<std::string>> update_check_run(UpdateState state, UpdateHost& host, UpdateCheck which) {
  switch (which) {
    case UpdateCheck::kInstall:
      return check_for_update(state, host);
    case UpdateCheck::kPeek:
      return update_available(host);
    case UpdateCheck::kManual:
      return check_updates_now(state, host);
  }
  return std::optional<std::string>();
}

void scheduled_update_check(UpdateState state, UpdateHost& host) {
  const bool auto_install = state.settings.snapshot()->auto_update;
  auto found = update_build_and_check(host);
  if (!found) {
    // A build without an update server has nothing to check: the update line in Settings says so,
    // and the log stays quiet at every start.
    if (updater_failure_of(found.error()).kind == UpdaterFailureKind::kNoEndpoints) return;
    // The schedule retries every minute; a failure that repeats is worth one line per run, a
    // different one its own line.
    std::string text = found.error().message();
    auto said = state.notes.failure_logged.lock();
    if (*said != text) log_line("update check: " + text);
    *said = std::move(text);
    return;
  }
  *state.notes.failure_logged.lock() = std::nullopt;
  if (host.clock) note_update_check_time(state.settings, *host.clock);
  if (!found->release) {
    log_line("scheduled update check: up to date");
    update_notes_set_found(state.notes, std::nullopt);
    return;
  }
  const UpdateRelease& release = *found->release;
  update_notes_set_found(state.notes, release.version);
  log_line("update available: v" + release.version + " (auto_install=" + (auto_install ? "true" : "false") + ")");
  if (!auto_install) {
    notify_update_available(state.settings, host, release.version);
    return;
  }
  if (auto st = update_install(host, *found->updater, release); !st)
    log_line("auto update install: " + st.error().message());
}

}  // namespace kst::desktop::updater
