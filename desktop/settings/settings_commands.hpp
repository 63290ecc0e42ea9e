#pragma once
// The bodies of the settings commands. Each checks its arguments before anything changes, then
// changes and saves the record through the settings store; after a successful save the store's
// subscribers pass the new values on (the running copies and the tray here, the engine's requests
// in the sync service) and the command writes its log line. A failed save answers the error with the command's name as
// context and keeps the new value in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/command_errors.hpp"
#include "desktop/settings/settings_runtime.hpp"

namespace kst::desktop::settings {

using commands::CmdResult;
using commands::CmdStatus;

inline constexpr std::uint64_t kMediaBudgetMinMb = 200;
inline constexpr std::uint64_t kMediaBudgetMaxMb = 1000000;
inline constexpr std::uint64_t kMediaBudgetFloorBytes = 210763776;  // 201 MiB
inline constexpr std::uint64_t kMediaMaxAgeDaysMax = 3650;
inline constexpr std::uint64_t kMsPerDay = 86400000;

CmdStatus set_paused(SettingsRuntime& rt, bool paused);
CmdStatus set_text_only(SettingsRuntime& rt, bool text_only);
CmdStatus set_merge_progressive_selections(SettingsRuntime& rt, bool enabled);
CmdStatus set_delete_everywhere(SettingsRuntime& rt, bool enabled);
CmdStatus set_auto_update(SettingsRuntime& rt, bool enabled);
CmdStatus set_notifications(SettingsRuntime& rt, bool enabled);
CmdStatus set_update_frequency(SettingsRuntime& rt, std::string_view frequency);
// Answers the device's display name.
CmdResult<std::string> set_device_name(SettingsRuntime& rt, std::string_view name);
// None clears the folder; a folder that is not an absolute path is refused.
CmdStatus set_download_dir(SettingsRuntime& rt, const std::optional<std::string>& path);
CmdStatus set_media_bounds(SettingsRuntime& rt, std::uint64_t budget_mb, std::uint64_t max_age_days);
CmdStatus set_skip_sensitive(SettingsRuntime& rt, bool enabled);
CmdStatus set_ignore_patterns(SettingsRuntime& rt, const std::vector<std::string>& patterns);
CmdStatus set_hotkey(SettingsRuntime& rt, bool enabled, std::string_view accel);

// Sets `sensitive_mode` and `skip_sensitive` (true exactly for "off") and saves. Fails with the
// save error's text.
Result<void> config_set_skip_sensitive(SettingsRuntime& rt, SensitiveMode mode);

}  // namespace kst::desktop::settings
