/*
 * Puts the status record together from the status source, the start-at-login service and one
 * settings snapshot, and looks after the flag that makes the first-run default happen once. A
 * switch by hand and the default itself both end in autostart_mark_default_applied, so a choice
 * the user has made is not overridden at a later start.
 */
#include "desktop/settings/status_command.hpp"

#include "core/base/log.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_folders.hpp"

namespace kst::desktop::settings {

commands::StatusSnapshot get_status(SettingsRuntime& rt, StatusSource& source) {
  source.vault_heal_retry_if_no_proof();
  commands::StatusSnapshot snap = source.build_status_snapshot();
  if (!rt.app_version.empty()) snap.app_version = rt.app_version;
  auto enabled = rt.autostart.is_enabled();
  snap.autostart = enabled.ok() && enabled.value();
  // The pages edit the address itself, so they get it apart from the sync_root text that names it.
  const SettingsStore::Snapshot settings = rt.store.snapshot();
  if (!settings->webdav_url.empty()) snap.webdav_url = settings->webdav_url;
  // Only an enabled shortcut that the desktop left unbound is worth a word.
  if (settings->hotkey_enabled)
    if (auto reason = rt.hotkey.unbound_reason())
      snap.hotkey_attention = *reason + ": " + std::string(platform::kHotkeyBindByHand);
  return snap;
}

commands::CmdStatus set_autostart(SettingsRuntime& rt, bool enabled) {
  Status st = enabled ? rt.autostart.enable() : rt.autostart.disable();
  // Returns before the flag is set, so a failed switch does not use up the first-run default.
  if (!st) return commands::command_error_internal("set_autostart", st.error().message());
  autostart_mark_default_applied(rt);
  log_fmt("autostart set to {}", enabled ? "true" : "false");
  return commands::cmd_ok();
}

void autostart_mark_default_applied(SettingsRuntime& rt) {
  // The flag is tested inside the change, not on an earlier snapshot; false reports that nothing
  // was changed.
  Status st = rt.store.change_if([](AppConfig& c) {
    if (c.autostart_default_applied) return false;
    c.autostart_default_applied = true;
    return true;
  });
  if (!st) log_line("warn: autostart default flag not saved: " + st.error().message());
}

void autostart_apply_first_run_default(SettingsRuntime& rt, VaultProbe& probe) {
  const SettingsStore::Snapshot settings = rt.store.snapshot();
  if (settings->autostart_default_applied) return;
  if (!sync_location_configured(*settings)) return;  // the next start tries again
  auto vault = probe.has_v2_vault(*settings);
  // A location that cannot be read and one without a vault both leave the flag unset, so a later
  // start asks again.
  if (!vault.ok() || !vault.value()) return;
  auto already = rt.autostart.is_enabled();
  // Already on counts as applied: if it is later turned off outside this program, the default does
  // not turn it back on.
  if (already.ok() && already.value()) {
    autostart_mark_default_applied(rt);
    return;
  }
  // Also reached when is_enabled failed. If this fails too, the flag stays unset for the next
  // start.
  Status st = rt.autostart.enable();
  if (!st) {
    log_line("warn: autostart default not applied: " + st.error().message());
    return;
  }
  log_line("autostart enabled by default (first run)");
  autostart_mark_default_applied(rt);
}

}  // namespace kst::desktop::settings
