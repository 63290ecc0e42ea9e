#include "desktop/history/history_settings_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/log.hpp"
#include "core/json/codec.hpp"
#include "core/json/enum_word.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/ignore_patterns.hpp"
#include "desktop/settings/settings_commands.hpp"

namespace kst::desktop::history {

using commands::cmd_ok;
using commands::CmdStatus;
using commands::command_error;
using commands::command_error_from_message;
using commands::command_error_with_kind;

namespace {

constexpr std::uint64_t kHistMaxClipMb = 200;
constexpr std::uint64_t kHistLimitMax = 1000;
constexpr std::uint64_t kHistDaysMax = 3650;
constexpr std::uint64_t kHistTtlMax = 1440;
constexpr std::uint64_t kHistBytesPerMb = 1048576;

commands::CmdError hist_invalid(std::string_view context, std::string message) {
  return command_error_with_kind(context, ErrorKind::kValidation, message);
}

}  // namespace

CmdStatus set_limits(settings::SettingsRuntime& rt, std::uint64_t max_clip_mb, std::uint64_t history_limit,
                     std::uint64_t display_limit) {
  if (max_clip_mb < 1 || max_clip_mb > kHistMaxClipMb)
    return hist_invalid("save_settings", fmt::format("Max clip size must be 1-{} MB.", kHistMaxClipMb));
  if (history_limit < 1 || history_limit > kHistLimitMax)
    return hist_invalid("save_settings", "History limit must be 1-1000.");
  if (display_limit < 1 || display_limit > history_limit)
    return command_error_from_message("Shown items must be between 1 and the history limit.");
  Status st = rt.store.change([&](settings::AppConfig& c) {
    c.max_clip_bytes = max_clip_mb * kHistBytesPerMb;
    c.history_limit = static_cast<std::size_t>(history_limit);
    c.display_limit = static_cast<std::size_t>(display_limit);
  });
  if (!st) return command_error("set_limits", st.error());
  return cmd_ok();
}

CmdStatus set_retention(settings::SettingsRuntime& rt, std::uint64_t text_retention_days,
                        std::uint64_t media_max_age_days, const std::string& sensitive_mode,
                        std::uint64_t sensitive_ttl_minutes) {
  if (text_retention_days > kHistDaysMax)
    return command_error_from_message("Text retention must be 0 (forever) or up to 3650 days.");
  if (media_max_age_days < 1 || media_max_age_days > kHistDaysMax)
    return command_error_from_message("Media age cap must be 1-3650 days.");
  const auto mode = json::enum_from_word<settings::SensitiveMode>(sensitive_mode);
  if (!mode) return command_error_from_message("Sensitive mode must be off, local_only or sync.");
  if (sensitive_ttl_minutes < 1 || sensitive_ttl_minutes > kHistTtlMax)
    return command_error_from_message("Sensitive clip TTL must be 1-1440 minutes.");
  Status st = rt.store.change([&](settings::AppConfig& c) {
    c.text_retention_days = text_retention_days;
    c.media_max_age_days = media_max_age_days;
    c.sensitive_ttl_minutes = sensitive_ttl_minutes;
  });
  if (!st) return command_error("set_retention", st.error());
  Result<void> mode_saved = settings::config_set_skip_sensitive(rt, *mode);
  if (!mode_saved) return command_error_from_message(mode_saved.error().message());
  log_fmt("retention: text_days={} media_days={} sensitive_mode={} ttl_min={}", text_retention_days, media_max_age_days,
          json::enum_word(*mode), sensitive_ttl_minutes);
  return cmd_ok();
}

json::RecordSpec kst_record(const HistoryPrivacySettings*) {
  using S = HistoryPrivacySettings;
  return json::record(
      "HistoryPrivacyArgs", json::field("maxClipMb", &S::max_clip_mb), json::field("historyLimit", &S::history_limit),
      json::field("displayLimit", &S::display_limit), json::field("mediaBudgetMb", &S::media_budget_mb),
      json::field("mediaMaxAgeDays", &S::media_max_age_days), json::field("textRetentionDays", &S::text_retention_days),
      json::field("sensitiveMode", &S::sensitive_mode), json::field("sensitiveTtlMinutes", &S::sensitive_ttl_minutes),
      json::field("ignorePatterns", &S::ignore_patterns));
}

CmdStatus set_history_privacy_settings(settings::SettingsRuntime& rt, const HistoryPrivacySettings& s) {
  constexpr std::string_view kCtx = "save_all_settings";
  if (s.max_clip_mb < 1 || s.max_clip_mb > kHistMaxClipMb)
    return hist_invalid(kCtx, fmt::format("Maximum clip size must be 1-{} MB.", kHistMaxClipMb));
  if (s.history_limit < 1 || s.history_limit > kHistLimitMax) return hist_invalid(kCtx, "Clips kept must be 1-1000.");
  if (s.display_limit < 1 || s.display_limit > s.history_limit)
    return hist_invalid(kCtx, "Clips shown must be between 1 and the number kept.");
  if (s.media_budget_mb < settings::kMediaBudgetMinMb || s.media_budget_mb > settings::kMediaBudgetMaxMb)
    return hist_invalid(kCtx, fmt::format("Media storage limit must be {}-1000000 MB.", settings::kMediaBudgetMinMb));
  if (s.media_max_age_days < 1 || s.media_max_age_days > kHistDaysMax)
    return hist_invalid(kCtx, "Image and file retention must be 1-3650 days.");
  if (s.text_retention_days > kHistDaysMax)
    return command_error_from_message("Text retention must be Forever or no more than 3650 days.");
  if (s.sensitive_ttl_minutes < 1 || s.sensitive_ttl_minutes > kHistTtlMax)
    return command_error_from_message("Sensitive clips must be deleted after 1-1440 minutes.");
  const auto mode = json::enum_from_word<settings::SensitiveMode>(s.sensitive_mode);
  if (!mode) return command_error_from_message("Choose what Kestralon should do with sensitive clips.");
  const std::vector<std::string> patterns = settings::ignore_patterns_normalise(s.ignore_patterns);
  auto compiled = settings::ignore_patterns_compile(patterns);
  if (!compiled) return command_error_from_message(compiled.error().message());
  const std::uint64_t budget = std::max(s.media_budget_mb * kHistBytesPerMb, settings::kMediaBudgetFloorBytes);
  Status st = rt.store.change([&](settings::AppConfig& c) {
    c.max_clip_bytes = s.max_clip_mb * kHistBytesPerMb;
    c.history_limit = static_cast<std::size_t>(s.history_limit);
    c.display_limit = static_cast<std::size_t>(s.display_limit);
    c.media_budget_bytes = budget;
    c.media_max_age_days = s.media_max_age_days;
    c.text_retention_days = s.text_retention_days;
    c.sensitive_mode = *mode;
    c.skip_sensitive = *mode == settings::SensitiveMode::kOff;
    c.sensitive_ttl_minutes = s.sensitive_ttl_minutes;
    c.ignore_patterns = patterns;
  });
  if (!st) return command_error("set_history_privacy_settings", st.error());
  log_line("history and privacy settings updated");
  return cmd_ok();
}

}  // namespace kst::desktop::history
