#pragma once
// The sync-engine and storage commands as one family for the command table. Each row captures
// the engine host it runs against, which must outlive the table.

#include <vector>

#include "desktop/commands/command_registry.hpp"
#include "desktop/sync/engine_host.hpp"

namespace kst::desktop::sync {

std::vector<commands::CommandEntry> sync_command_entries(SyncEngineHost& host);

}  // namespace kst::desktop::sync
