#include "desktop/settings/settings_subscribers.hpp"

#include "core/base/log.hpp"
#include "desktop/settings/settings_commands.hpp"

namespace kst::desktop::settings {

namespace {

constexpr std::uint64_t kSubscriberMsPerMinute = 60000;

void live_settings_follow(LiveSettings& live, const AppConfig& before, const AppConfig& after) {
  if (before.notifications != after.notifications) live.notifications.store(after.notifications);
  if (running_sensitive_mode(before) != running_sensitive_mode(after))
    live.sensitive_mode.store(running_sensitive_mode(after));
  if (before.ignore_patterns != after.ignore_patterns) {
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

void engine_follows(EngineRequestSlot& engine, const AppConfig& before, const AppConfig& after) {
  if (before.paused != after.paused) engine_command_send(engine, PausedRequest{after.paused});
  if (before.text_only != after.text_only) engine_command_send(engine, TextOnlyRequest{after.text_only});
  if (before.merge_progressive_selections != after.merge_progressive_selections)
    engine_command_send(engine, MergeProgressiveRequest{after.merge_progressive_selections});
  if (before.sync_pins != after.sync_pins) engine_command_send(engine, SyncPinsRequest{after.sync_pins});
  if (before.max_clip_bytes != after.max_clip_bytes || before.history_limit != after.history_limit)
    engine_command_send(engine, LimitsRequest{after.max_clip_bytes, after.history_limit});
  if (before.media_budget_bytes != after.media_budget_bytes || before.media_max_age_days != after.media_max_age_days)
    engine_command_send(engine, MediaBoundsRequest{after.media_budget_bytes, after.media_max_age_days * kMsPerDay});
  if (before.text_retention_days != after.text_retention_days ||
      before.sensitive_ttl_minutes != after.sensitive_ttl_minutes)
    engine_command_send(engine, RetentionRequest{after.text_retention_days * kMsPerDay,
                                                 after.sensitive_ttl_minutes * kSubscriberMsPerMinute});
}

}  // namespace

SettingsStore::Subscription subscribe_live_settings(SettingsStore& store, LiveSettings& live) {
  return store.subscribe(
      [&live](const AppConfig& before, const AppConfig& after) { live_settings_follow(live, before, after); });
}

SettingsStore::Subscription subscribe_engine_requests(SettingsStore& store, EngineRequestSlot& engine) {
  return store.subscribe(
      [&engine](const AppConfig& before, const AppConfig& after) { engine_follows(engine, before, after); });
}

SettingsStore::Subscription subscribe_tray_pause(SettingsStore& store, TrayPauseSlot& tray) {
  return store.subscribe([&tray](const AppConfig& before, const AppConfig& after) {
    if (before.paused == after.paused) return;
    auto l = tray.lock();
    if (*l) (*l)->set_checked(after.paused);
  });
}

std::vector<SettingsStore::Subscription> subscribe_settings_runtime(SettingsRuntime& rt) {
  std::vector<SettingsStore::Subscription> out;
  out.push_back(subscribe_live_settings(rt.store, rt.live));
  out.push_back(subscribe_engine_requests(rt.store, rt.engine));
  out.push_back(subscribe_tray_pause(rt.store, rt.tray_pause));
  return out;
}

}  // namespace kst::desktop::settings
