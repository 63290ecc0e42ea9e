#pragma once
// Making a first vault and changing its roster: pairing or adding a device, removing one (with a
// rotation, so it cannot read what is sealed afterwards), leaving, and revoking another device.
// Every change to a shared `vault.json` goes through the verified update.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/vault/key_history.hpp"
#include "core/vault/vault_records.hpp"
#include "core/vault/vault_storage.hpp"
#include "core/vault/vault_store.hpp"

namespace kst::vault {

struct CreatedVault {
  VaultFileV3 vault;
  VaultKey key;
};

// A brand-new vault: a random key, a random version 4 id, this device as the only member. The caller
// writes it create-only.
Result<CreatedVault> vault_create_v3(const PublicKey& device_public, std::string_view device_name, const Clock& clock);
// A one-device vault for an existing key and id.
Result<VaultFileV3> vault_v3_assemble(const VaultKey& key, const PublicKey& device_public, std::string_view device_name,
                                      std::string vault_id, const Clock& clock);
// A one-device vault whose id is derived from the key, checked by opening it again.
Result<VaultFileV3> vault_new_v3(const VaultKey& key, const DeviceSecret& device_secret, const PublicKey& device_public,
                                 std::string_view device_name, const Clock& clock);
// Rewraps the key to the device's first entry (with the new name), or appends an entry.
Status vault_upsert_trusted_device(VaultFileV3& vault, const VaultKey& key, const PublicKey& device_public,
                                   std::string_view name);
// Publishes a vault for a key this device holds, or takes the one another device put there first.
Result<VaultFileV3> vault_create_or_adopt(VaultBackend& backend, const VaultKey& key, const DeviceSecret& device_secret,
                                          const PublicKey& device_public, std::string_view device_name,
                                          const Clock& clock);

// Roster changes on a store.
Result<VaultFileV3> vault_pair_new_device(VaultStore& store, const DeviceSecret& own_secret,
                                          const PublicKey& new_device_public, std::string_view name);
Result<VaultFileV3> vault_add_trusted_device(VaultStore& store, const VaultKey& key, const PublicKey& new_device_public,
                                             std::string_view name);

// Removes every entry with `device_pub` from the vault and rotates the key. The vault is replaced
// only on success.
Result<VaultRekeyResult> vault_remove_device(VaultFileV3& vault, const VaultKey& current, std::string_view device_pub,
                                             const Clock& clock);

// This device removes itself (before a reset).
Result<KeyedVault> vault_leave(VaultStore& store, const DeviceSecret& own_secret, const Clock& clock);

struct RevokeRekeyed {
  VaultFileV3 vault;
  VaultKey key;
  bool recovery_cleared = false;
};
struct RevokeRemovedKeyKept {
  VaultFileV3 vault;
};
using RevokeOutcome = std::variant<RevokeRekeyed, RevokeRemovedKeyKept>;

// Removes another device. `device_local`: the vault is this device's own copy (LAN-only mode), where
// a rotation would reach no peer, so the entry goes and the key stays.
Result<RevokeOutcome> vault_revoke_device(VaultStore& store, const DeviceSecret& own_secret, std::string_view target,
                                          bool device_local, const Clock& clock);
Result<RevokeRekeyed> vault_revoke_rekey(VaultStore& store, const DeviceSecret& own_secret, std::string_view target,
                                         const Clock& clock);

}  // namespace kst::vault
