#pragma once
// The history, clip, file-clip, history-settings and window commands as table entries.

#include <vector>

#include "desktop/commands/command_registry.hpp"
#include "desktop/history/history_state.hpp"
#include "desktop/history/history_windows.hpp"
#include "desktop/settings/settings_runtime.hpp"

namespace kst::desktop::history {

// The rows run against the history (history and file commands), the settings runtime (the limits
// and retention commands) and the windows (the window commands), which must outlive the table.
std::vector<commands::CommandEntry> history_command_entries(HistoryRuntime& history, settings::SettingsRuntime& limits,
                                                            HistoryWindows& windows);

}  // namespace kst::desktop::history
