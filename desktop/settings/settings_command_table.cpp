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

namespace {

// A row whose body takes the runtime the table was built over.
template <class Args, class Body>
commands::CommandEntry settings_row(std::string_view name, SettingsRuntime& rt, Body body) {
  return commands::command_entry<Args>(name, commands::CommandDispatch::kSync,
                                       [&rt, body = std::move(body)](const Args& a) { return body(a, rt); });
}

}  // namespace

std::vector<commands::CommandEntry> settings_command_entries(SettingsRuntime& runtime, StatusSource& status) {
  using commands::CommandNoArgs;
  using R = SettingsRuntime;
  std::vector<commands::CommandEntry> t;
  t.push_back(commands::command_entry<CommandNoArgs>(
      "get_status", commands::CommandDispatch::kSync,
      [&runtime, &status](const CommandNoArgs&) -> commands::CmdResult<commands::StatusSnapshot> {
        return get_status(runtime, status);
      }));
  t.push_back(settings_row<PausedArgs>("set_paused", runtime,
                                       [](const PausedArgs& a, R& rt) { return set_paused(rt, a.paused); }));
  t.push_back(settings_row<TextOnlyArgs>("set_text_only", runtime,
                                         [](const TextOnlyArgs& a, R& rt) { return set_text_only(rt, a.text_only); }));
  t.push_back(settings_row<EnabledArgs>("set_delete_everywhere", runtime, [](const EnabledArgs& a, R& rt) {
    return set_delete_everywhere(rt, a.enabled);
  }));
  t.push_back(settings_row<EnabledArgs>("set_merge_progressive_selections", runtime, [](const EnabledArgs& a, R& rt) {
    return set_merge_progressive_selections(rt, a.enabled);
  }));
  t.push_back(settings_row<EnabledArgs>("set_notifications", runtime,
                                        [](const EnabledArgs& a, R& rt) { return set_notifications(rt, a.enabled); }));
  t.push_back(settings_row<EnabledArgs>("set_skip_sensitive", runtime,
                                        [](const EnabledArgs& a, R& rt) { return set_skip_sensitive(rt, a.enabled); }));
  t.push_back(settings_row<PatternsArgs>("set_ignore_patterns", runtime, [](const PatternsArgs& a, R& rt) {
    return set_ignore_patterns(rt, a.patterns);
  }));
  t.push_back(settings_row<HotkeyArgs>("set_hotkey", runtime,
                                       [](const HotkeyArgs& a, R& rt) { return set_hotkey(rt, a.enabled, a.accel); }));
  t.push_back(settings_row<EnabledArgs>("set_autostart", runtime,
                                        [](const EnabledArgs& a, R& rt) { return set_autostart(rt, a.enabled); }));
  t.push_back(settings_row<EnabledArgs>("set_auto_update", runtime,
                                        [](const EnabledArgs& a, R& rt) { return set_auto_update(rt, a.enabled); }));
  t.push_back(settings_row<FrequencyArgs>("set_update_frequency", runtime, [](const FrequencyArgs& a, R& rt) {
    return set_update_frequency(rt, a.frequency);
  }));
  t.push_back(settings_row<DownloadDirArgs>(
      "set_download_dir", runtime, [](const DownloadDirArgs& a, R& rt) { return set_download_dir(rt, a.path); }));
  t.push_back(settings_row<DeviceNameArgs>("set_device_name", runtime,
                                           [](const DeviceNameArgs& a, R& rt) { return set_device_name(rt, a.name); }));
  t.push_back(settings_row<MediaBoundsArgs>("set_media_bounds", runtime, [](const MediaBoundsArgs& a, R& rt) {
    return set_media_bounds(rt, a.budget_mb, a.max_age_days);
  }));
  return t;
}

}  // namespace kst::desktop::settings
