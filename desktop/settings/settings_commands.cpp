#include "desktop/settings/settings_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "core/base/log.hpp"
#include "core/json/enum_word.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/unicode_space.hpp"

namespace kst::desktop::settings {

namespace {

using commands::cmd_ok;
using commands::command_error;
using commands::command_error_from_message;
using commands::command_error_with_kind;

const char* word(bool b) { return b ? "true" : "false"; }

// Sets the fields and saves under the settings lock; the subscribers then pass the new values on.
CmdStatus simple_change(SettingsRuntime& rt, std::string_view context, const std::function<void(AppConfig&)>& set) {
  Status st = rt.store.change(set);
  if (!st) return command_error(context, st.error());
  return cmd_ok();
}

}  // namespace

CmdStatus set_paused(SettingsRuntime& rt, bool paused) {
  return simple_change(rt, "set_paused", [&](AppConfig& c) { c.paused = paused; });
}

CmdStatus set_text_only(SettingsRuntime& rt, bool text_only) {
  return simple_change(rt, "set_text_only", [&](AppConfig& c) { c.text_only = text_only; });
}

CmdStatus set_merge_progressive_selections(SettingsRuntime& rt, bool enabled) {
  return simple_change(rt, "set_merge_progressive_selections",
                       [&](AppConfig& c) { c.merge_progressive_selections = enabled; });
}

CmdStatus set_delete_everywhere(SettingsRuntime& rt, bool enabled) {
  return simple_change(rt, "set_delete_everywhere", [&](AppConfig& c) { c.delete_everywhere = enabled; });
}

CmdStatus set_auto_update(SettingsRuntime& rt, bool enabled) {
  CmdStatus r = simple_change(rt, "set_auto_update", [&](AppConfig& c) { c.auto_update = enabled; });
  if (r.ok()) log_fmt("auto_update = {}", word(enabled));
  return r;
}

CmdStatus set_notifications(SettingsRuntime& rt, bool enabled) {
  CmdStatus r = simple_change(rt, "set_notifications", [&](AppConfig& c) { c.notifications = enabled; });
  if (r.ok()) log_fmt("notifications = {}", word(enabled));
  return r;
}

CmdStatus set_update_frequency(SettingsRuntime& rt, std::string_view frequency) {
  if (!json::enum_from_word<UpdateFrequency>(frequency))
    return command_error_with_kind("set_update_frequency", ErrorKind::kValidation,
                                   fmt::format("Unknown update frequency: {}", frequency));
  CmdStatus r =
      simple_change(rt, "set_update_frequency", [&](AppConfig& c) { c.update_frequency = std::string(frequency); });
  if (r.ok()) log_fmt("update_frequency = {}", frequency);
  return r;
}

CmdResult<std::string> set_device_name(SettingsRuntime& rt, std::string_view name) {
  std::string display;
  Status st = rt.store.change([&](AppConfig& c) {
    c.device_name = std::string(trim_unicode_space(name));
    display = device_display_name(c);
  });
  if (!st) return command_error("set_device_name", st.error());
  log_line("device name updated");
  return display;
}

CmdStatus set_download_dir(SettingsRuntime& rt, const std::optional<std::string>& path) {
  // A relative folder would be resolved against whatever the working directory happens to be
  // when a file arrives; refuse it before anything changes.
  if (path && !std::filesystem::path(*path).is_absolute())
    return command_error_with_kind(
        "set_download_dir", ErrorKind::kValidation,
        "Choose a complete folder path (starting from the drive or root) for received files.");
  return simple_change(rt, "set_download_dir", [&](AppConfig& c) {
    c.save_dir = path ? std::optional<std::filesystem::path>(*path) : std::nullopt;
  });
}

CmdStatus set_media_bounds(SettingsRuntime& rt, std::uint64_t budget_mb, std::uint64_t max_age_days) {
  // The checks answer under the context of the media-retention settings, the save under the
  // command's own.
  if (budget_mb < kMediaBudgetMinMb || budget_mb > kMediaBudgetMaxMb)
    return command_error_with_kind("set_media_retention", ErrorKind::kValidation,
                                   fmt::format("Media budget must be {}-1000000 MB.", kMediaBudgetMinMb));
  if (max_age_days < 1 || max_age_days > kMediaMaxAgeDaysMax)
    return command_error_with_kind("set_media_retention", ErrorKind::kValidation, "Media age cap must be 1-3650 days.");
  const std::uint64_t bytes = std::max(budget_mb * 1048576u, kMediaBudgetFloorBytes);
  return simple_change(rt, "set_media_bounds", [&](AppConfig& c) {
    c.media_budget_bytes = bytes;
    c.media_max_age_days = max_age_days;
  });
}

Result<void> config_set_skip_sensitive(SettingsRuntime& rt, SensitiveMode mode) {
  Status st = rt.store.change([&](AppConfig& c) {
    c.sensitive_mode = mode;
    c.skip_sensitive = mode == SensitiveMode::kOff;
  });
  if (!st) return Error(st.error().message());
  return {};
}

CmdStatus set_skip_sensitive(SettingsRuntime& rt, bool enabled) {
  Result<void> st = config_set_skip_sensitive(rt, enabled ? SensitiveMode::kOff : SensitiveMode::kSync);
  if (!st) return command_error_from_message(st.error().message());
  log_fmt("skip_sensitive = {}", word(enabled));
  return cmd_ok();
}

CmdStatus set_ignore_patterns(SettingsRuntime& rt, const std::vector<std::string>& patterns) {
  std::vector<std::string> list = ignore_patterns_normalise(patterns);
  auto compiled = ignore_patterns_compile(list);
  if (!compiled) return command_error_from_message(compiled.error().message());
  CmdStatus r = simple_change(rt, "set_ignore_patterns", [&](AppConfig& c) { c.ignore_patterns = list; });
  if (!r.ok()) return r;
  std::size_t active = 0;
  {
    auto live = rt.live.ignore_patterns.lock();
    if (!live.was_poisoned()) active = live->size();
  }
  log_fmt("ignore patterns updated ({} active)", active);
  return r;
}

CmdStatus set_hotkey(SettingsRuntime& rt, bool enabled, std::string_view accel) {
  // The shortcut moves under the settings lock, so no other change of it comes between reading
  // the stored one and storing the new one.
  std::optional<Error> refused;
  Status st = rt.store.change_if([&](AppConfig& c) {
    (void)rt.hotkey.unregister_accelerator(c.hotkey);  // it may never have been registered
    if (enabled) {
      Status reg = rt.hotkey.register_accelerator(accel, rt.on_hotkey);
      if (!reg) {
        if (c.hotkey_enabled) (void)rt.hotkey.register_accelerator(c.hotkey, rt.on_hotkey);
        refused = std::move(reg).error();
        return false;
      }
    }
    c.hotkey = std::string(accel);
    c.hotkey_enabled = enabled;
    return true;
  });
  if (refused)
    return command_error_with_kind(
        "set_hotkey", ErrorKind::kValidation,
        fmt::format("Could not set '{}'. It may already be in use by another app, or is not a valid combination. "
                    "Your previous shortcut is unchanged. (details: {})",
                    accel, refused->message()));
  if (!st) return command_error("set_hotkey", st.error());
  log_fmt("hotkey = {} (enabled={})", accel, word(enabled));
  return cmd_ok();
}

}  // namespace kst::desktop::settings
