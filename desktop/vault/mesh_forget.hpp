#pragma once
// What this device remembers of the other members of its mesh: the peer book, the membership
// journal and the per-peer deletion ledger. A reset forgets it, and so does a fresh vault that
// replaces the setup those members belonged to.

#include <string>
#include <vector>

#include "desktop/vault/vault_context.hpp"

namespace kst::desktop::vault {

// Clears all three; what could not be cleared, each as "<what>: <why>".
std::vector<std::string> forget_mesh_members(VaultServices& services);

}  // namespace kst::desktop::vault
