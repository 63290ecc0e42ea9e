/*
 * Runs a vault change in at most three rounds over a store, each starting from a fresh load and
 * checking its save against another. The plain form has no loop of its own: it wraps its callbacks
 * and hands them to the keyed form. Both stores only forward to the storage functions, except that
 * loading turns a missing file into an error.
 */
#include "core/vault/vault_store.hpp"

#include "core/error/core_error.hpp"

namespace kst::vault {

namespace {

Result<VaultFileV3> present_or_no_vault(Result<std::optional<VaultFileV3>> loaded) {
  if (!loaded) return std::move(loaded).error();
  if (!*loaded) return core_error(CoreError::plain(CoreErrorCode::NoVault));
  return std::move(**loaded);
}

}  // namespace

Result<VaultFileV3> BackendVaultStore::load_v3() { return present_or_no_vault(vault_load_v3(backend_)); }

Status BackendVaultStore::save_v3(const VaultFileV3& vault) { return vault_write_replace(backend_, vault); }

Result<VaultFileV3> LocalVaultStore::load_v3() { return present_or_no_vault(vault_load_v3_local(folder_)); }

Status LocalVaultStore::save_v3(const VaultFileV3& vault) { return vault_store_save_local(folder_, vault); }

Result<KeyedVault> vault_update_verified_revoke(VaultStore& store, const VaultKeyedChange& change,
                                                const VaultKeyedVerify& verify) {
  for (std::uint32_t attempt = 0; attempt < kVerifiedUpdateAttempts; ++attempt) {
    KST_TRY(VaultFileV3 loaded, store.load_v3());
    KST_TRY(KeyedChange step, change(attempt, loaded));
    // Nothing to change ends the loop without a save or a verify; on a retry the vault returned
    // may already hold another device's work.
    if (!step.changed) return KeyedVault{std::move(loaded), step.key, step.recovery_cleared};
    KST_TRY_STATUS(store.save_v3(*step.changed));
    KST_TRY(VaultFileV3 reloaded, store.load_v3());
    if (verify(reloaded, step.key)) return KeyedVault{std::move(reloaded), step.key, step.recovery_cleared};
  }
  return core_error(CoreError::plain(CoreErrorCode::VaultWriteLost));
}

Result<VaultFileV3> vault_update_verified(VaultStore& store, const VaultChange& change, const VaultVerify& verify) {
  auto keyed_change = [&](std::uint32_t attempt, const VaultFileV3& loaded) -> Result<KeyedChange> {
    KST_TRY(auto changed, change(attempt, loaded));
    // The plain form has no key, so an empty one travels through the loop and is dropped with the
    // result.
    return KeyedChange{std::move(changed), {}, false};
  };
  auto keyed_verify = [&](const VaultFileV3& reloaded, const VaultKey&) { return verify(reloaded); };
  KST_TRY(KeyedVault done, vault_update_verified_revoke(store, keyed_change, keyed_verify));
  return std::move(done.vault);
}

}  // namespace kst::vault
