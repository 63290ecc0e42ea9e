#pragma once
// The storage a verified update works on, and the read-modify-write-verify loop through which every
// roster change is made. `vault.json` has no lock: a change another device overwrote is noticed by
// reading the file back and checking what the change was meant to achieve, and is redone at most
// twice more.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/base/result.hpp"
#include "core/vault/sync_folder.hpp"
#include "core/vault/vault_records.hpp"
#include "core/vault/vault_storage.hpp"

namespace kst::vault {

class VaultStore {
 public:
  virtual ~VaultStore() = default;
  // The vault in place; no `vault.json` is `NoVault`.
  virtual Result<VaultFileV3> load_v3() = 0;
  // Replaces `vault.json` with `vault`.
  virtual Status save_v3(const VaultFileV3& vault) = 0;
};

// The store of a sync location (folder or WebDAV).
class BackendVaultStore final : public VaultStore {
 public:
  explicit BackendVaultStore(VaultBackend& backend) : backend_(backend) {}
  Result<VaultFileV3> load_v3() override;             // vault_store_load_backend
  Status save_v3(const VaultFileV3& vault) override;  // vault_store_save_backend

 private:
  VaultBackend& backend_;
};

// The store of a device-local folder (the LAN-only vault each device keeps for itself).
class LocalVaultStore final : public VaultStore {
 public:
  explicit LocalVaultStore(SyncFolder folder) : folder_(std::move(folder)) {}
  Result<VaultFileV3> load_v3() override;             // vault_store_load_local
  Status save_v3(const VaultFileV3& vault) override;  // vault_store_save_local

 private:
  SyncFolder folder_;
};

inline constexpr std::uint32_t kVerifiedUpdateAttempts = 3;

// A change step: from the loaded vault (never changed in place) either a changed copy or nullopt
// for nothing to change. `attempt` counts from 0, so a retry can tell its own overwritten write
// from work another device already did.
using VaultChange = std::function<Result<std::optional<VaultFileV3>>(std::uint32_t attempt, const VaultFileV3& loaded)>;
// Whether the change landed, judged on the reloaded vault.
using VaultVerify = std::function<bool(const VaultFileV3& reloaded)>;

// Load, change, save, reload, verify; up to three attempts, then `VaultWriteLost`. Load and save
// failures end the operation at once. Returns the vault now in place.
Result<VaultFileV3> vault_update_verified(VaultStore& store, const VaultChange& change, const VaultVerify& verify);

// The keyed form, for every change that needs the vault key to judge its result: leave and revoke
// (the new key after the rotation), the device-local revoke (the key it keeps). The change step
// yields the key, the verification sees it, and it is returned with the vault. `changed` nullopt
// ends the operation with the loaded vault and the key.
struct KeyedChange {
  std::optional<VaultFileV3> changed;
  VaultKey key;
  bool recovery_cleared = false;  // the change dropped the vault's recovery passphrase
};
struct KeyedVault {
  VaultFileV3 vault;
  VaultKey key;
  bool recovery_cleared = false;
};
using VaultKeyedChange = std::function<Result<KeyedChange>(std::uint32_t attempt, const VaultFileV3& loaded)>;
using VaultKeyedVerify = std::function<bool(const VaultFileV3& reloaded, const VaultKey& key)>;

Result<KeyedVault> vault_update_verified_keyed(VaultStore& store, const VaultKeyedChange& change,
                                               const VaultKeyedVerify& verify);

}  // namespace kst::vault
