/*
 * Binds the command names to the functions that carry them out. Each argument struct has a
 * kst_record overload that ties its members to JSON keys, and history_command_entries pairs a name
 * and such a struct with a lambda that unpacks the members into a plain call. The lambdas hold
 * only pointers to the three runtimes, so the work and its error answers stay in the called
 * functions.
 */
#include "desktop/history/history_command_table.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "desktop/history/file_clip_commands.hpp"
#include "desktop/history/history_commands.hpp"
#include "desktop/history/history_settings_commands.hpp"
#include "desktop/history/history_windows.hpp"

namespace kst::desktop::history {

namespace {

// Shared by the preview, copy and delete commands, so a new field here would reach all three.
struct HistoryIdArgs {
  std::uint64_t id = 0;
};
// The unnamed pointer carries no data: its type alone selects the overload for this struct, and
// the same holds for the other overloads below.
json::RecordSpec kst_record(const HistoryIdArgs*) {
  return json::record("HistoryIdArgs", json::field("id", &HistoryIdArgs::id));
}
// Carries the wanted state, not a toggle, so repeating a call asks for the same result.
struct HistoryPinArgs {
  std::uint64_t id = 0;
  bool pinned = false;
};
json::RecordSpec kst_record(const HistoryPinArgs*) {
  return json::record("HistoryPinArgs", json::field("id", &HistoryPinArgs::id),
                      json::field("pinned", &HistoryPinArgs::pinned));
}
// Both numbers are handed to search_history as they came; no range is applied in this table.
struct HistorySearchArgs {
  std::string query;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
};
json::RecordSpec kst_record(const HistorySearchArgs*) {
  return json::record("HistorySearchArgs", json::field("query", &HistorySearchArgs::query),
                      json::field("limit", &HistorySearchArgs::limit),
                      json::field("offset", &HistorySearchArgs::offset));
}
struct HistoryIdsArgs {
  std::vector<std::uint64_t> ids;
};
json::RecordSpec kst_record(const HistoryIdsArgs*) {
  return json::record("HistoryIdsArgs", json::field("ids", &HistoryIdsArgs::ids));
}
struct HistoryLimitsArgs {
  std::uint64_t max_clip_mb = 0;
  std::size_t history_limit = 0;
  std::size_t display_limit = 0;
};
// The quoted keys are the contract with the caller and are spelled in camel case, unlike the
// members. A member can be renamed freely, a key only together with whoever sends it.
json::RecordSpec kst_record(const HistoryLimitsArgs*) {
  return json::record("HistoryLimitsArgs", json::field("maxClipMb", &HistoryLimitsArgs::max_clip_mb),
                      json::field("historyLimit", &HistoryLimitsArgs::history_limit),
                      json::field("displayLimit", &HistoryLimitsArgs::display_limit));
}
// The mode travels as plain text and is passed on unchanged, so an unknown word is not caught by
// this struct.
struct HistoryRetentionArgs {
  std::uint64_t text_retention_days = 0;
  std::uint64_t media_max_age_days = 0;
  std::string sensitive_mode;
  std::uint64_t sensitive_ttl_minutes = 0;
};
json::RecordSpec kst_record(const HistoryRetentionArgs*) {
  using A = HistoryRetentionArgs;
  return json::record("HistoryRetentionArgs", json::field("textRetentionDays", &A::text_retention_days),
                      json::field("mediaMaxAgeDays", &A::media_max_age_days),
                      json::field("sensitiveMode", &A::sensitive_mode),
                      json::field("sensitiveTtlMinutes", &A::sensitive_ttl_minutes));
}
}  // namespace

// The returned entries can be copied or moved freely, as they own nothing of the runtimes; the
// references must stay valid for as long as an entry may be called.
std::vector<commands::CommandEntry> history_command_entries(HistoryRuntime& history, settings::SettingsRuntime& limits,
                                                            HistoryWindows& windows) {
  using commands::command_entry;
  using commands::CommandNoArgs;
  // Pointers are captured by value, so an entry never copies a runtime and a handler works on the
  // live object.
  HistoryRuntime* h = &history;
  settings::SettingsRuntime* s = &limits;
  HistoryWindows* w = &windows;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  std::vector<commands::CommandEntry> t;
  t.push_back(
      command_entry<CommandNoArgs>("get_history", kSync, [h](const CommandNoArgs&) { return get_history(*h); }));
  // The name is what a caller asks for; the type in angle brackets picks the record its arguments
  // are read with, and must match the lambda's parameter.
  t.push_back(command_entry<HistorySearchArgs>("search_history", kSync, [h](const HistorySearchArgs& a) {
    return search_history(*h, a.query, a.limit, a.offset);
  }));
  t.push_back(command_entry<HistoryIdArgs>("preview_history_item", kSync,
                                           [h](const HistoryIdArgs& a) { return preview_history_item(*h, a.id); }));
  t.push_back(command_entry<HistoryIdArgs>("copy_history_item", kSync,
                                           [h](const HistoryIdArgs& a) { return copy_history_item(*h, a.id); }));
  t.push_back(command_entry<HistoryIdArgs>("delete_history_item", kSync,
                                           [h](const HistoryIdArgs& a) { return delete_history_item(*h, a.id); }));
  t.push_back(command_entry<HistoryPinArgs>(
      "set_clip_pinned", kSync, [h](const HistoryPinArgs& a) { return set_clip_pinned(*h, a.id, a.pinned); }));
  t.push_back(
      command_entry<CommandNoArgs>("media_usage", kSync, [h](const CommandNoArgs&) { return media_usage(*h); }));
  t.push_back(command_entry<CommandNoArgs>("get_clipboard_files", kSync,
                                           [h](const CommandNoArgs&) { return get_clipboard_files(*h); }));
  t.push_back(
      command_entry<CommandNoArgs>("file_clip_band", kSync, [h](const CommandNoArgs&) { return file_clip_band(*h); }));
  t.push_back(command_entry<CommandNoArgs>("approve_file_clip", kSync,
                                           [h](const CommandNoArgs&) { return approve_file_clip(*h); }));
  t.push_back(command_entry<HistoryIdsArgs>("clip_files_state", kSync,
                                            [h](const HistoryIdsArgs& a) { return clip_files_state(*h, a.ids); }));
  // From here the rows for limits, retention and privacy use the settings runtime instead of the
  // history.
  t.push_back(command_entry<HistoryLimitsArgs>("set_limits", kSync, [s](const HistoryLimitsArgs& a) {
    return set_limits(*s, a.max_clip_mb, a.history_limit, a.display_limit);
  }));
  t.push_back(command_entry<HistoryRetentionArgs>("set_retention", kSync, [s](const HistoryRetentionArgs& a) {
    // Three of these arguments are integers of the same type, so a swapped pair would still
    // compile; keep the order in step with set_retention.
    return set_retention(*s, a.text_retention_days, a.media_max_age_days, a.sensitive_mode, a.sensitive_ttl_minutes);
  }));
  // Takes the settings type itself as its arguments and passes it on whole, so no struct of its
  // own is declared above.
  t.push_back(command_entry<HistoryPrivacySettings>(
      "set_history_privacy_settings", kSync,
      [s](const HistoryPrivacySettings& a) { return set_history_privacy_settings(*s, a); }));
  // The window rows take nothing from the window call and answer ok themselves, which gives the
  // lambda the result a command needs.
  t.push_back(command_entry<CommandNoArgs>("hide_picker", kSync, [w](const CommandNoArgs&) {
    hide_picker(*w);
    return commands::cmd_ok();
  }));
  t.push_back(command_entry<CommandNoArgs>("close_dedupe_window", kSync, [w](const CommandNoArgs&) {
    close_dedupe_window(*w);
    return commands::cmd_ok();
  }));
  return t;
}

}  // namespace kst::desktop::history
