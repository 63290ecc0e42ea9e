#pragma once
// The vault, set-up and reset commands as one family for the command table. Each row captures
// the context it runs against, which must outlive the table.

#include <vector>

#include "desktop/commands/command_registry.hpp"
#include "desktop/vault/vault_context.hpp"

namespace kst::desktop::vault {

std::vector<commands::CommandEntry> vault_command_entries(VaultContext& context);

}  // namespace kst::desktop::vault
