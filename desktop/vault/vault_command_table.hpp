#pragma once
// The vault, set-up and reset commands as one family for the command table. Each takes the
// `VaultContext` the application registers.

#include <vector>

#include "desktop/commands/command_registry.hpp"

namespace kst::desktop::vault {

std::vector<commands::CommandEntry> vault_command_entries();

}  // namespace kst::desktop::vault
