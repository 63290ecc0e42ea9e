#pragma once
// Showing the older set-up passphrase this device saved, after the user confirms on screen.

#include "desktop/commands/command_errors.hpp"
#include "desktop/vault/vault_context.hpp"
#include "desktop/vault/vault_payloads.hpp"

namespace kst::desktop::vault {

inline constexpr std::string_view kRevealNoPassphraseGuidance =
    "This device did not save the passphrase. Re-enter it once here to enable Show passphrase, pair another device "
    "to this vault, or reset to a new vault as a last resort.";

// The caller wipes the answer's passphrase once it has been sent (passphrase_reveal_wipe).
commands::CmdResult<PassphraseReveal> reveal_passphrase(VaultContext& ctx);
void passphrase_reveal_wipe(PassphraseReveal& reveal);

}  // namespace kst::desktop::vault
