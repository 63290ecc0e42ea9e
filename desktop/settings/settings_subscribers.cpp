/*
 * Each subscriber compares the record before a save with the one after it and touches a running
 * copy just where the two differ. The lambdas hold `live` and `tray` by reference, so both must
 * stay alive for as long as the store can call them.
 */
#include "desktop/settings/settings_subscribers.hpp"

#include "core/base/log.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_commands.hpp"

namespace kst::desktop::settings {

namespace {

void live_settings_follow(LiveSettings& live, const AppConfig& before, const AppConfig& after) {
  if (before.notifications != after.notifications) live.notifications.store(after.notifications);
  // The mode is worked out from the record, so the two results are compared: an edit that leaves
  // the result the same stores nothing.
  if (running_sensitive_mode(before) != running_sensitive_mode(after))
    live.sensitive_mode.store(running_sensitive_mode(after));
  if (before.ignore_patterns != after.ignore_patterns) {
    // Compiled before the lock is taken, so readers do not wait for it, and a list that fails
    // leaves the previous patterns in force.
    auto compiled = ignore_patterns_compile(after.ignore_patterns);
    if (!compiled) {
      // The commands compile the list before they save it, so this is a list from elsewhere.
      log_line("warn: ignore patterns not applied: " + compiled.error().message());
    } else {
      auto l = live.ignore_patterns.lock();
      if (!l.was_poisoned()) *l = std::move(compiled.value());
    }
  }
  if (before.save_dir != after.save_dir) {
    auto l = live.save_dir.lock();
    if (!l.was_poisoned()) *l = after.save_dir;
  }
}

}  // namespace

SettingsStore::Subscription subscribe_live_settings(SettingsStore& store, LiveSettings& live) {
  return store.subscribe(
      [&live](const AppConfig& before, const AppConfig& after) { live_settings_follow(live, before, after); });
}

SettingsStore::Subscription subscribe_tray_pause(SettingsStore& store, TrayPauseSlot& tray) {
  return store.subscribe([&tray](const AppConfig& before, const AppConfig& after) {
    if (before.paused == after.paused) return;
    auto l = tray.lock();
    // The slot may hold no item; the change is then skipped, not kept for an item put there later.
    if (*l) (*l)->set_checked(after.paused);
  });
}

std::vector<SettingsStore::Subscription> subscribe_settings_runtime(SettingsRuntime& rt) {
  std::vector<SettingsStore::Subscription> out;
  out.push_back(subscribe_live_settings(rt.store, rt.live));
  out.push_back(subscribe_tray_pause(rt.store, rt.tray_pause));
  return out;
}

}  // namespace kst::desktop::settings
