#pragma once
// The general commands as one family of table entries: the dialog and file commands, the
// one-shot getters and the password advice. Every body but `password_check` takes the injected
// `GeneralRuntime`.

#include <vector>

#include "desktop/commands/command_registry.hpp"

namespace kst::desktop::general {

std::vector<commands::CommandEntry> general_command_table();

}  // namespace kst::desktop::general
