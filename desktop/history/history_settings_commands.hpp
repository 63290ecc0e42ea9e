#pragma once
// The settings that bound the clip history: clip size, how many clips are kept and shown, how
// long text, media and sensitive clips live, the media budget and the ignore patterns. Each
// command checks every argument first, then changes and saves the settings; the settings
// subscribers pass the new bounds to the running sync loop and the live copies after the save.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/codec_fwd.hpp"
#include "desktop/commands/command_errors.hpp"
#include "desktop/settings/settings_runtime.hpp"

namespace kst::desktop::history {

// The privacy page's whole form, as the page sends it (camelCase keys).
struct HistoryPrivacySettings {
  std::uint64_t max_clip_mb = 0;
  std::uint64_t history_limit = 0;
  std::uint64_t display_limit = 0;
  std::uint64_t media_budget_mb = 0;
  std::uint64_t media_max_age_days = 0;
  std::uint64_t text_retention_days = 0;
  std::string sensitive_mode;
  std::uint64_t sensitive_ttl_minutes = 0;
  std::vector<std::string> ignore_patterns;
};
json::RecordSpec kst_record(const HistoryPrivacySettings*);

commands::CmdStatus set_limits(settings::SettingsRuntime& rt, std::uint64_t max_clip_mb, std::uint64_t history_limit,
                               std::uint64_t display_limit);
commands::CmdStatus set_retention(settings::SettingsRuntime& rt, std::uint64_t text_retention_days,
                                  std::uint64_t media_max_age_days, const std::string& sensitive_mode,
                                  std::uint64_t sensitive_ttl_minutes);
commands::CmdStatus set_history_privacy_settings(settings::SettingsRuntime& rt, const HistoryPrivacySettings& s);

}  // namespace kst::desktop::history
