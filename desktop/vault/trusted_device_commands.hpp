#pragma once
// The settings page's device commands: the vault's trusted devices, removing another device (a
// revoke with a new vault key, a re-seal of the stored clips and of this device's own files sealed
// under the vault key (vault_keyed_files), so the removed device reads nothing sealed afterwards,
// and a restart of the engine alone), adding a device by its device code, and setting the
// recovery password.

#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/command_errors.hpp"
#include "desktop/vault/vault_context.hpp"
#include "desktop/vault/vault_payloads.hpp"

namespace kst::desktop::vault {

commands::CmdResult<std::vector<TrustedDeviceRow>> list_trusted_devices_v3(VaultContext& ctx);
commands::CmdResult<DeviceRemovalResult> remove_trusted_device_v3(VaultContext& ctx, std::string_view device_pub);
commands::CmdStatus set_vault_recovery_passphrase(VaultContext& ctx, std::string passphrase);
// Adds a device by the device code it shows (its public key as base64) once the confirmation code
// shown beside it is that key's short code; nothing is written otherwise.
commands::CmdStatus pair_new_device(VaultContext& ctx, std::string_view new_pub_b64, std::string_view short_code,
                                    std::string_view name);

// After a vault change this device remains a member of: opens its entry and, when that works,
// refreshes the local last-good copy. Ignores every failure.
void vault_unwrap_own_and_backup(VaultContext& ctx, const kst::vault::VaultFileV3& vault,
                                 const kst::vault::DeviceSecret& secret);

}  // namespace kst::desktop::vault
