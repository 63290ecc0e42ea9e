#pragma once
// The status command, switching start at login, and the first-run default that switches it on
// once this device has a sync location holding a vault.

#include "desktop/commands/command_errors.hpp"
#include "desktop/commands/status_snapshot.hpp"
#include "desktop/settings/settings_runtime.hpp"

namespace kst::desktop::settings {

// What get_status needs of the vault and the sync engine; they implement it.
class StatusSource {
 public:
  virtual ~StatusSource() = default;
  // Runs the vault self-heal again when its last outcome asks for a retry (at most once a minute).
  virtual void vault_heal_retry_if_no_proof() = 0;
  // The status record with everything but `autostart` filled in. Never fails.
  virtual commands::StatusSnapshot build_status_snapshot() = 0;
  // The same without what a stopped engine's readiness asks of the sync location and the keyring
  // (`vault_exists`, `key_stored`, `needs_migration` and `storage_attention` stay unset): quick
  // enough for the tray's tooltip to ask at each change.
  virtual commands::StatusSnapshot build_status_brief() { return build_status_snapshot(); }
};

// Reads the sync location of a settings copy: whether it holds a version-2 vault file. An error
// covers a location that cannot be reached or built and a vault file that does not read.
class VaultProbe {
 public:
  virtual ~VaultProbe() = default;
  virtual Result<bool> has_v2_vault(const AppConfig& settings) = 0;
};

// The status record with `autostart` from the start-at-login service (false when asking fails) and
// `webdav_url` from the settings.
commands::StatusSnapshot get_status(SettingsRuntime& rt, StatusSource& source);

// Switches start at login; on success marks the first-run default as applied.
commands::CmdStatus set_autostart(SettingsRuntime& rt, bool enabled);

// Sets `autostart_default_applied` and saves, once; a failed save is logged only.
void autostart_mark_default_applied(SettingsRuntime& rt);

// Run once at set-up, after the engine started. Nothing here holds the settings lock while the
// sync location or the system is asked.
void autostart_apply_first_run_default(SettingsRuntime& rt, VaultProbe& probe);

}  // namespace kst::desktop::settings
