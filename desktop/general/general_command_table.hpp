#pragma once
// The general commands as two families of table entries: the dialog and file commands (each
// takes the injected `GeneralRuntime`, so they are registered once the dialogs, the history and
// the report exist), and the one-shot getters with the password advice (the getters take the
// injected `OneShotSlots`), which need nothing but the application state.

#include <vector>

#include "desktop/commands/command_registry.hpp"

namespace kst::desktop::general {

std::vector<commands::CommandEntry> dialog_command_entries();
std::vector<commands::CommandEntry> one_shot_command_entries();

}  // namespace kst::desktop::general
