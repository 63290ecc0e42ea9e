#pragma once
// The commands that bring this device into a vault — create, join by being added, recover with the
// recovery password, and the two older passphrase forms with their join bundle — and the small
// synchronous vault checks of the set-up pages. Each answers the page's value or its error record.

#include <string>
#include <string_view>

#include "desktop/commands/command_errors.hpp"
#include "desktop/vault/vault_context.hpp"
#include "desktop/vault/vault_payloads.hpp"

namespace kst::desktop::vault {

inline constexpr std::size_t kVaultPassphraseMinBytes = 8;

commands::CmdStatus create_new_vault_v3(VaultContext& ctx);
// A fresh start where a setup may already be: the vault file in place (of any version, readable
// or not) is kept beside it under a name of its own, never deleted, and a new vault replaces it.
// With none in place it creates, as `create_new_vault_v3`.
commands::CmdStatus replace_vault_v3(VaultContext& ctx);
commands::CmdResult<bool> join_by_wrap_v3(VaultContext& ctx);
commands::CmdStatus recover_vault_v3(VaultContext& ctx, std::string passphrase);
commands::CmdStatus unlock_vault(VaultContext& ctx, std::string passphrase);
commands::CmdStatus join_vault(VaultContext& ctx, std::string_view bundle, std::string passphrase);
commands::CmdResult<std::string> generate_join_bundle(VaultContext& ctx);

// The synchronous ones.
bool vault_exists(std::string_view path);
bool incompatible_vault_exists(std::string_view path);
bool legacy_sync_passphrase_available(VaultContext& ctx);
commands::CmdResult<JoinBundleInfo> parse_join_bundle(std::string_view bundle);
commands::CmdResult<std::string> this_device_pairing_payload(VaultContext& ctx);
// The short confirmation code shown beside the device code (device_code.hpp).
commands::CmdResult<std::string> this_device_short_code(VaultContext& ctx);
// The fingerprint of this device's vault device key, as people compare it ("ab12 cd34 ef56 7890").
commands::CmdResult<std::string> this_device_fingerprint(VaultContext& ctx);
// The pairing payload put on the clipboard as the program's own copy.
commands::CmdStatus copy_this_device_pairing_code(VaultContext& ctx);
// The pages' copy of a code or a link they show (a web-access code, an address, a share link): on
// the clipboard as the program's own copy, so the history does not take it for a clip the user
// made. Codes and links are short; a longer text is refused.
inline constexpr std::size_t kOwnCopyMaxBytes = 8192;
commands::CmdStatus copy_own_text(VaultContext& ctx, std::string_view text);

// Caches the key and starts the engine; the failure is the step's display text. The device-key
// form then reports the finished set-up to telemetry; the passphrase form keeps the passphrase
// instead (a keychain that refuses it is only a warning) and reports nothing.
Status vault_setup_finish(VaultContext& ctx, const kst::vault::VaultKey& key);
Status vault_setup_finish_passphrase(VaultContext& ctx, const kst::vault::VaultKey& key, std::string_view passphrase);

}  // namespace kst::desktop::vault
