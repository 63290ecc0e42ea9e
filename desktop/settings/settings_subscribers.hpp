#pragma once
// What follows the saved settings: the running copies other threads read without the settings
// lock, and the tray's pause item. Each subscriber acts on the fields a save changed, after the
// save, so a command only changes and saves the record. The running sync engine's own copies
// follow through the sync service (SyncService::settings_changed).

#include <vector>

#include "desktop/settings/settings_runtime.hpp"

namespace kst::desktop::settings {

// The running copies of `live`: the notifications flag, the sensitive-clip mode, the compiled
// ignore patterns and the save folder. A copy whose lock is poisoned is left as it was.
SettingsStore::Subscription subscribe_live_settings(SettingsStore& store, LiveSettings& live);

// The check mark of "Pause clipboard syncing".
SettingsStore::Subscription subscribe_tray_pause(SettingsStore& store, TrayPauseSlot& tray);

// Both for a runtime, in the order above.
std::vector<SettingsStore::Subscription> subscribe_settings_runtime(SettingsRuntime& rt);

}  // namespace kst::desktop::settings
