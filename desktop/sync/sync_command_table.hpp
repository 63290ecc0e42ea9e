#pragma once
// The sync-engine and storage commands as one family for the command table. Each takes the
// `SyncEngineHost` the application registers.

#include <vector>

#include "desktop/commands/command_registry.hpp"

namespace kst::desktop::sync {

std::vector<commands::CommandEntry> sync_command_entries();

}  // namespace kst::desktop::sync
