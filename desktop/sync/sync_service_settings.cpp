/*
 * Compares the settings before and after a save, group by group, and sends the engine the new
 * values of the groups that differ. The groups are tested independently, so one save can send no
 * request, one or several.
 */
#include "desktop/sync/sync_service_settings.hpp"

#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_commands.hpp"

namespace kst::desktop::sync {

namespace {
constexpr std::uint64_t kSyncServiceMsPerMinute = 60000;
}  // namespace

void sync_settings_follow(settings::EngineRequestSlot& engine, const settings::AppConfig& before,
                          const settings::AppConfig& after) {
  using namespace settings;
  if (before.paused != after.paused) engine_command_send(engine, PausedRequest{after.paused});
  if (before.text_only != after.text_only) engine_command_send(engine, TextOnlyRequest{after.text_only});
  if (before.merge_progressive_selections != after.merge_progressive_selections)
    engine_command_send(engine, MergeProgressiveRequest{after.merge_progressive_selections});
  if (before.sync_pins != after.sync_pins) engine_command_send(engine, SyncPinsRequest{after.sync_pins});
  // A request carries its whole group even when one field changed: raising the history limit from
  // 100 to 200 sends 200 together with the clip size as it stands.
  if (before.max_clip_bytes != after.max_clip_bytes || before.history_limit != after.history_limit)
    engine_command_send(engine, LimitsRequest{after.max_clip_bytes, after.history_limit});
  if (before.media_budget_bytes != after.media_budget_bytes || before.media_max_age_days != after.media_max_age_days)
    engine_command_send(engine, MediaBoundsRequest{after.media_budget_bytes, after.media_max_age_days * kMsPerDay});
  // The retention request is in milliseconds: 5 minutes go out as 5 * 60000 = 300000, and a
  // setting of 0 stays 0.
  if (before.text_retention_days != after.text_retention_days ||
      before.sensitive_ttl_minutes != after.sensitive_ttl_minutes)
    engine_command_send(engine, RetentionRequest{after.text_retention_days * kMsPerDay,
                                                 after.sensitive_ttl_minutes * kSyncServiceMsPerMinute});
}

}  // namespace kst::desktop::sync
