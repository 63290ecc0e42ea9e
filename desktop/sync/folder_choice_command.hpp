#pragma once
// `choose_folder`: the native folder picker, then the chosen folder stored as the sync root the
// way `set_sync_folder` stores a typed one. It needs the dialogs and the engine host, so it is
// registered once both are in the running program.

#include <optional>
#include <string>
#include <vector>

#include "desktop/commands/command_registry.hpp"
#include "desktop/general/dialog_commands.hpp"
#include "desktop/general/general_service.hpp"
#include "desktop/sync/engine_host.hpp"

namespace kst::desktop::sync {

// The stored sync root as text; null when the picker was cancelled (nothing is changed). The
// picker is titled as `args` says and opens in its folder, else in the sync folder set now.
commands::CmdResult<std::optional<std::string>> choose_folder(general::GeneralRuntime& rt, SyncEngineHost& host,
                                                              const general::PickFolderArgs& args);

// The row captures both, which must outlive the table.
std::vector<commands::CommandEntry> folder_choice_command_entries(general::GeneralRuntime& general,
                                                                  SyncEngineHost& engine);

}  // namespace kst::desktop::sync
