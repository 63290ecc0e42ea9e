#pragma once
// The general commands as two families of table entries: the dialog and file commands (each row
// captures the `GeneralRuntime`, so they are built once the dialogs, the history and the report
// exist), and the one-shot getters with the password advice (the getters capture the
// `OneShotSlots`), which need nothing but the application state. Both must outlive the rows.

#include <vector>

#include "desktop/commands/command_registry.hpp"
#include "desktop/general/general_runtime.hpp"

namespace kst::desktop::general {

std::vector<commands::CommandEntry> dialog_command_entries(GeneralRuntime& runtime);
std::vector<commands::CommandEntry> one_shot_command_entries(OneShotSlots& slots);

}  // namespace kst::desktop::general
