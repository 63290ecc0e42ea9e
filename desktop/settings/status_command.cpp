#include "desktop/settings/status_command.hpp"

#include "core/base/log.hpp"

namespace kst::desktop::settings {

commands::StatusSnapshot get_status(SettingsRuntime& rt, StatusSource& source) {
  source.vault_heal_retry_if_no_proof();
  commands::StatusSnapshot snap = source.build_status_snapshot();
  auto enabled = rt.autostart.is_enabled();
  snap.autostart = enabled.ok() && enabled.value();
  return snap;
}

commands::CmdStatus set_autostart(SettingsRuntime& rt, bool enabled) {
  Status st = enabled ? rt.autostart.enable() : rt.autostart.disable();
  if (!st) {
    commands::CmdError err;
    err.kind = ErrorKind::Internal;
    err.context = "set_autostart";
    err.message = st.error().message();
    err.detail = st.error().message();
    commands::command_error_log(err);
    return err;
  }
  autostart_mark_default_applied(rt);
  log_fmt("autostart set to {}", enabled ? "true" : "false");
  return commands::cmd_ok();
}

void autostart_mark_default_applied(SettingsRuntime& rt) {
  auto l = rt.store.lock();
  if (l->autostart_default_applied) return;
  l->autostart_default_applied = true;
  Status st = rt.store.save(l);
  if (!st) log_line("warn: autostart default flag not saved: " + st.error().message());
}

void autostart_apply_first_run_default(SettingsRuntime& rt, VaultProbe& probe) {
  AppConfig copy;
  {
    auto l = rt.store.lock();
    if (l->autostart_default_applied) return;
    copy = *l;
  }
  if (!copy.sync_root && copy.webdav_url.empty()) return;  // the next start tries again
  auto vault = probe.has_v2_vault(copy);
  if (!vault.ok() || !vault.value()) return;
  auto already = rt.autostart.is_enabled();
  if (already.ok() && already.value()) {
    autostart_mark_default_applied(rt);
    return;
  }
  Status st = rt.autostart.enable();
  if (!st) {
    log_line("warn: autostart default not applied: " + st.error().message());
    return;
  }
  log_line("autostart enabled by default (first run)");
  autostart_mark_default_applied(rt);
}

}  // namespace kst::desktop::settings
