/*
 * Gives a joining device its vault, and on the approver's side adds the joiner to the existing
 * one. A LAN-only join writes a new local vault built from the delivered key; a shared join writes
 * nothing here and polls the folder until the vault there lists this device.
 */
#include "desktop/pairing/pair_adoption.hpp"

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/pairing/pair_names.hpp"

namespace kst::desktop::pairing {

namespace {

Result<kst::vault::VaultFileV3> adopt_lan_only(const JoinAdoption& join, const Clock& clock) {
  KST_TRY(kst::vault::VaultFileV3 fresh,
          kst::vault::vault_v3_assemble(join.vault_key, join.own_public, join.own_name, join.vault_id, clock));
  // The file has to exist first: the approver is then added through a store over the same folder.
  KST_TRY_STATUS(kst::vault::vault_write_create_only_local(join.folder, fresh));
  if (!join.approver_key) return fresh;
  kst::vault::LocalVaultStore store(join.folder);
  return kst::vault::vault_add_trusted_device(store, join.vault_key, *join.approver_key,
                                              pair_device_name_clean(join.approver_name));
}

// Whether the shared vault is ready for this device: the vault when it lists this device with the
// delivered key, nothing while it is missing or does not list it yet, an error when it never will.
Result<std::optional<kst::vault::VaultFileV3>> shared_vault_ready(const JoinAdoption& join) {
  KST_TRY(auto loaded, kst::vault::vault_load_v3_local(join.folder));
  if (!loaded) return std::optional<kst::vault::VaultFileV3>{};
  // Waiting cannot turn another vault into the right one, so this is an error, which ends the
  // caller's polling at once.
  if (loaded->vault_id != join.vault_id)
    return core_error(CoreError::malformed_vault(std::string(kSharedVaultOtherVault)));
  KST_TRY(auto opened, kst::vault::vault_try_unwrap_key_for_device(*loaded, join.own_secret, join.own_public));
  if (!opened) return std::optional<kst::vault::VaultFileV3>{};
  // Being listed is not enough: the key unwrapped for this device must equal the one delivered in
  // pairing.
  if (!constant_time_equal(opened->view(), join.vault_key.view()))
    return core_error(CoreError::malformed_vault(std::string(kSharedVaultOtherKey)));
  return loaded;
}

// The look comes before the deadline test, so even a zero folder_wait gets one look. With a wait
// of 10 s, pauses of 4 s and instant looks, it looks at 0, 4, 8 and 12 s and then gives up, so the
// end can overrun by about one pause. A pause that returns false stops the wait with the same
// not-found error.
Result<kst::vault::VaultFileV3> adopt_shared(const JoinAdoption& join, const Clock& clock, const AdoptionPause& pause) {
  const auto deadline = clock.monotonic() + join.folder_wait;
  for (;;) {
    KST_TRY(auto ready, shared_vault_ready(join));
    if (ready) return *std::move(ready);
    if (clock.monotonic() >= deadline || !pause(join.folder_poll))
      return core_error(CoreError::not_found(std::string(kSharedVaultNotListed)));
  }
}

}  // namespace

Result<kst::vault::VaultFileV3> vault_adopt_lan_pairing(const JoinAdoption& join, const Clock& clock,
                                                        const AdoptionPause& pause) {
  if (join.storage == JoinStorage::kLanOnly) return adopt_lan_only(join, clock);
  return adopt_shared(join, clock, pause);
}

// The cleaned name that goes into the vault is also the one returned. The saved callback is
// optional and runs only once the device has been added, with the resulting vault.
Result<std::string> vault_add_lan_paired_device(kst::vault::VaultStore& store, const kst::vault::VaultKey& key,
                                                const kst::vault::PublicKey& joiner_key, std::string_view joiner_name,
                                                const std::function<void(const kst::vault::VaultFileV3&)>& saved) {
  std::string name = pair_device_name_clean(joiner_name);
  auto added = kst::vault::vault_add_trusted_device(store, key, joiner_key, name);
  if (!added.ok()) return std::move(added).error();
  if (saved) saved(*added);
  log_at(LogLevel::kInfo, "pair", "paired a new device into the v3 vault (LAN pairing)");
  return name;
}

}  // namespace kst::desktop::pairing
