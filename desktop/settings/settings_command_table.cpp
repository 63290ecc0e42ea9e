#include "desktop/settings/settings_command_table.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "desktop/settings/settings_commands.hpp"
#include "desktop/settings/status_command.hpp"

namespace kst::desktop::settings {

// The argument records, keyed as the pages send them.
struct PausedArgs {
  bool paused = false;
};
inline json::RecordSpec kst_record(const PausedArgs*) {
  return json::record("PausedArgs", json::field("paused", &PausedArgs::paused));
}
struct TextOnlyArgs {
  bool text_only = false;
};
inline json::RecordSpec kst_record(const TextOnlyArgs*) {
  return json::record("TextOnlyArgs", json::field("textOnly", &TextOnlyArgs::text_only));
}
struct EnabledArgs {
  bool enabled = false;
};
inline json::RecordSpec kst_record(const EnabledArgs*) {
  return json::record("EnabledArgs", json::field("enabled", &EnabledArgs::enabled));
}
struct FrequencyArgs {
  std::string frequency;
};
inline json::RecordSpec kst_record(const FrequencyArgs*) {
  return json::record("FrequencyArgs", json::field("frequency", &FrequencyArgs::frequency));
}
struct DeviceNameArgs {
  std::string name;
};
inline json::RecordSpec kst_record(const DeviceNameArgs*) {
  return json::record("DeviceNameArgs", json::field("name", &DeviceNameArgs::name));
}
struct DownloadDirArgs {
  std::optional<std::string> path;
};
inline json::RecordSpec kst_record(const DownloadDirArgs*) {
  return json::record("DownloadDirArgs", json::field("path", &DownloadDirArgs::path));
}
struct MediaBoundsArgs {
  std::uint64_t budget_mb = 0;
  std::uint64_t max_age_days = 0;
};
inline json::RecordSpec kst_record(const MediaBoundsArgs*) {
  return json::record("MediaBoundsArgs", json::field("budgetMb", &MediaBoundsArgs::budget_mb),
                      json::field("maxAgeDays", &MediaBoundsArgs::max_age_days));
}
struct PatternsArgs {
  std::vector<std::string> patterns;
};
inline json::RecordSpec kst_record(const PatternsArgs*) {
  return json::record("PatternsArgs", json::field("patterns", &PatternsArgs::patterns));
}
struct HotkeyArgs {
  bool enabled = false;
  std::string accel;
};
inline json::RecordSpec kst_record(const HotkeyArgs*) {
  return json::record("HotkeyArgs", json::field("enabled", &HotkeyArgs::enabled),
                      json::field("accel", &HotkeyArgs::accel));
}

std::vector<commands::CommandEntry> settings_command_entries() {
  using commands::command_entry;
  using commands::CommandNoArgs;
  using R = SettingsRuntime;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs, R, StatusSource>(
      "get_status", kSync,
      [](const CommandNoArgs&, R& rt, StatusSource& source) -> commands::CmdResult<commands::StatusSnapshot> {
        return get_status(rt, source);
      }));
  t.push_back(command_entry<PausedArgs, R>("set_paused", kSync,
                                           [](const PausedArgs& a, R& rt) { return set_paused(rt, a.paused); }));
  t.push_back(command_entry<TextOnlyArgs, R>(
      "set_text_only", kSync, [](const TextOnlyArgs& a, R& rt) { return set_text_only(rt, a.text_only); }));
  t.push_back(command_entry<EnabledArgs, R>("set_delete_everywhere", kSync, [](const EnabledArgs& a, R& rt) {
    return set_delete_everywhere(rt, a.enabled);
  }));
  t.push_back(command_entry<EnabledArgs, R>("set_merge_progressive_selections", kSync, [](const EnabledArgs& a, R& rt) {
    return set_merge_progressive_selections(rt, a.enabled);
  }));
  t.push_back(command_entry<EnabledArgs, R>(
      "set_notifications", kSync, [](const EnabledArgs& a, R& rt) { return set_notifications(rt, a.enabled); }));
  t.push_back(command_entry<EnabledArgs, R>(
      "set_skip_sensitive", kSync, [](const EnabledArgs& a, R& rt) { return set_skip_sensitive(rt, a.enabled); }));
  t.push_back(command_entry<PatternsArgs, R>(
      "set_ignore_patterns", kSync, [](const PatternsArgs& a, R& rt) { return set_ignore_patterns(rt, a.patterns); }));
  t.push_back(command_entry<HotkeyArgs, R>(
      "set_hotkey", kSync, [](const HotkeyArgs& a, R& rt) { return set_hotkey(rt, a.enabled, a.accel); }));
  t.push_back(command_entry<EnabledArgs, R>("set_autostart", kSync,
                                            [](const EnabledArgs& a, R& rt) { return set_autostart(rt, a.enabled); }));
  t.push_back(command_entry<EnabledArgs, R>(
      "set_auto_update", kSync, [](const EnabledArgs& a, R& rt) { return set_auto_update(rt, a.enabled); }));
  t.push_back(command_entry<FrequencyArgs, R>("set_update_frequency", kSync, [](const FrequencyArgs& a, R& rt) {
    return set_update_frequency(rt, a.frequency);
  }));
  t.push_back(command_entry<DownloadDirArgs, R>(
      "set_download_dir", kSync, [](const DownloadDirArgs& a, R& rt) { return set_download_dir(rt, a.path); }));
  t.push_back(command_entry<DeviceNameArgs, R>(
      "set_device_name", kSync, [](const DeviceNameArgs& a, R& rt) { return set_device_name(rt, a.name); }));
  t.push_back(command_entry<MediaBoundsArgs, R>("set_media_bounds", kSync, [](const MediaBoundsArgs& a, R& rt) {
    return set_media_bounds(rt, a.budget_mb, a.max_age_days);
  }));
  return t;
}

}  // namespace kst::desktop::settings
