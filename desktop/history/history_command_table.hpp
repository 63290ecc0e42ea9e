#pragma once
// The history, clip, file-clip, history-settings and window commands as table entries.

#include <vector>

#include "desktop/commands/command_registry.hpp"

namespace kst::desktop::history {

// Injected: `HistoryRuntime` (history and file commands), `settings::SettingsRuntime` (the
// limits and retention commands), `HistoryWindows` (the window commands).
std::vector<commands::CommandEntry> history_command_entries();

}  // namespace kst::desktop::history
