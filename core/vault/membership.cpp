/*
 * Builds one-device vaults and changes the roster of existing ones. Store operations prepare their
 * change on a copy of the loaded vault and then judge success from the vault as reloaded. Most of
 * them pass a change function and a verify function to the update helpers, while the device-local
 * revoke runs its own loop. The change functions take the loaded vault afresh as an argument, so a
 * repeated attempt builds on what is stored then. Where a removal rotates the key, the entry must
 * go before the rekey, because the rekey wraps the new key for every device still listed.
 */
#include "core/vault/membership.hpp"

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/crypto/check_value.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/uuid.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/vault_errors.hpp"

namespace kst::vault {

namespace {

std::uint64_t now_ms(const Clock& clock) {
  // A negative clock reading is raised to 0 before the cast. Without that, -1 would become
  // 18446744073709551615, a rotation time in the far future.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.wall_ms()));
}

bool roster_contains(const VaultFileV3& vault, std::string_view device_pub) {
  return vault_find_device(vault, device_pub) != nullptr;
}

void remove_entries(VaultFileV3& vault, std::string_view device_pub) {
  // Erases duplicates as well. A single one left behind would keep roster_contains true, and the
  // checks after a removal would fail.
  std::erase_if(vault.trusted_devices, [&](const TrustedDevice& d) { return d.device_pub == device_pub; });
}

bool same_key(const VaultKey& a, const VaultKey& b) {
  return crypto::crypto_check_verify(crypto::key_view(a), crypto::crypto_check_value(crypto::key_view(b)));
}

// This device's entry in `vault` opens to a key with the check value of `expected`.
bool own_entry_opens_to(const VaultFileV3& vault, const DeviceSecret& secret, const PublicKey& public_key,
                        const VaultKey& expected) {
  // A missing entry, an unreadable wrap and a different key all give false, so callers treat each
  // of them as a change that did not take hold.
  auto key = vault_unwrap_key_for_device(vault, secret, public_key);
  return key && same_key(*key, expected);
}

}  // namespace

Result<VaultFileV3> vault_v3_assemble(const VaultKey& key, const PublicKey& device_public, std::string_view device_name,
                                      std::string vault_id, const Clock& clock) {
  KST_TRY(Bytes wrap, vault_key_wrap_to_device(key, device_public));
  VaultFileV3 vault;
  vault.v = kVaultVersionV3;
  vault.vault_id = std::move(vault_id);
  // Epochs count from 0 and each rotation adds one. No history is set here; pairing supplies an
  // empty one through vault_key_history_ensure.
  vault.key_epoch = 0;
  vault.trusted_devices.push_back(
      TrustedDevice{device_pub_text(device_public), std::string(device_name), base64_encode(wrap)});
  vault.rotated_at_ms = now_ms(clock);
  return vault;
}

Result<CreatedVault> vault_create_v3(const PublicKey& device_public, std::string_view device_name, const Clock& clock) {
  VaultKey key;
  // A failed random fill returns at once, before the key is wrapped for anyone.
  KST_TRY_STATUS(to_core(crypto::random_fill(key.span())));
  KST_TRY(crypto::Uuid id, to_core(crypto::uuid_v4()));
  KST_TRY(VaultFileV3 vault, vault_v3_assemble(key, device_public, device_name, crypto::uuid_text(id), clock));
  return CreatedVault{std::move(vault), key};
}

Result<VaultFileV3> vault_new_v3(const VaultKey& key, const DeviceSecret& device_secret, const PublicKey& device_public,
                                 std::string_view device_name, const Clock& clock) {
  KST_TRY(VaultFileV3 vault, vault_v3_assemble(key, device_public, device_name, vault_id_derive(key), clock));
  // Opening the new entry with the secret catches a public key that does not belong to it. The
  // vault is returned only after that, so vault_create_or_adopt cannot publish one this device is
  // unable to open.
  KST_TRY(VaultKey opened, vault_unwrap_key_for_device(vault, device_secret, device_public));
  if (!same_key(opened, key)) return core_error(CoreError::plain(CoreErrorCode::AuthFailed));
  return vault;
}

Status vault_upsert_trusted_device(VaultFileV3& vault, const VaultKey& key, const PublicKey& device_public,
                                   std::string_view name) {
  // Wrapping comes before any edit, so a failure leaves the roster as it was. Adding the same
  // device twice keeps one entry, with the later name and a new wrap.
  KST_TRY(Bytes wrap, vault_key_wrap_to_device(key, device_public));
  std::string pub = device_pub_text(device_public);
  if (TrustedDevice* entry = vault_find_device(vault, pub)) {
    entry->name = std::string(name);
    entry->wrap = base64_encode(wrap);
  } else {
    vault.trusted_devices.push_back(TrustedDevice{std::move(pub), std::string(name), base64_encode(wrap)});
  }
  return {};
}

Result<VaultFileV3> vault_create_or_adopt(VaultBackend& backend, const VaultKey& key, const DeviceSecret& device_secret,
                                          const PublicKey& device_public, std::string_view device_name,
                                          const Clock& clock) {
  auto existing = vault_load_v3(backend);
  if (existing) {
    // The load has two layers: an error, or success with or without a vault. A vault found is
    // returned as loaded, without comparing `key` to it; success without one falls through to
    // creation.
    if (*existing) return std::move(**existing);
  } else if (!is_core_error(existing.error(), CoreErrorCode::MalformedVault)) {
    // Only a file that is not valid JSON is about to be replaced; another version is kept.
    return std::move(existing).error();
  }
  KST_TRY(VaultFileV3 fresh, vault_new_v3(key, device_secret, device_public, device_name, clock));
  auto published = vault_publish_new_v3(backend, fresh);
  if (published) return fresh;
  if (!is_core_error(published.error(), CoreErrorCode::AlreadyExists)) return std::move(published).error();
  // Another device published first: take its vault.
  KST_TRY(auto theirs, vault_load_v3(backend));
  // The vault that caused AlreadyExists can be gone again by the time of this load, which is
  // reported as NoVault.
  if (!theirs) return core_error(CoreError::plain(CoreErrorCode::NoVault));
  return std::move(*theirs);
}

Result<VaultFileV3> vault_pair_new_device(VaultStore& store, const DeviceSecret& own_secret,
                                          const PublicKey& new_device_public, std::string_view name) {
  const PublicKey own_public = device_public_key(own_secret);
  const std::string new_pub = device_pub_text(new_device_public);
  auto change = [&](std::uint32_t, const VaultFileV3& loaded) -> Result<std::optional<VaultFileV3>> {
    // The key is read from this device's own wrap in the vault being changed. If another device
    // rotates between two attempts, the new device still gets a wrap of the key that belongs to
    // that roster.
    KST_TRY(VaultKey key, vault_unwrap_key_for_device(loaded, own_secret, own_public));
    VaultFileV3 copy = loaded;
    KST_TRY_STATUS(vault_upsert_trusted_device(copy, key, new_device_public, name));
    KST_TRY_STATUS(vault_key_history_ensure(copy, key));
    return std::optional<VaultFileV3>(std::move(copy));
  };
  return vault_update_verified(store, change, [&](const VaultFileV3& v) { return roster_contains(v, new_pub); });
}

Result<VaultFileV3> vault_add_trusted_device(VaultStore& store, const VaultKey& key, const PublicKey& new_device_public,
                                             std::string_view name) {
  const std::string new_pub = device_pub_text(new_device_public);
  // `key` must be the current key of the stored vault. It is used as given on each attempt, unlike
  // in pairing, where it is read from the loaded vault.
  auto change = [&](std::uint32_t, const VaultFileV3& loaded) -> Result<std::optional<VaultFileV3>> {
    VaultFileV3 copy = loaded;
    KST_TRY_STATUS(vault_upsert_trusted_device(copy, key, new_device_public, name));
    return std::optional<VaultFileV3>(std::move(copy));
  };
  return vault_update_verified(store, change, [&](const VaultFileV3& v) { return roster_contains(v, new_pub); });
}

Result<VaultRekeyResult> vault_remove_device(VaultFileV3& vault, const VaultKey& current, std::string_view device_pub,
                                             const Clock& clock) {
  if (!roster_contains(vault, device_pub)) return core_error(CoreError::not_found("trusted device"));
  // The target is known to be listed by now, so a roster of one holds nobody else. Removing it
  // would leave no device with a wrap of the new key.
  if (vault.trusted_devices.size() == 1) {
    return core_error(CoreError::malformed_vault("cannot remove the last trusted device from a vault"));
  }
  VaultFileV3 copy = vault;
  // Removal precedes the rekey; in the other order the removed device would receive a wrap of the
  // new key. Both work on `copy`, so an error leaves `vault` untouched.
  remove_entries(copy, device_pub);
  KST_TRY(VaultRekeyResult rekeyed, vault_rekey(copy, current, now_ms(clock)));
  vault = std::move(copy);
  return rekeyed;
}

Result<KeyedVault> vault_leave(VaultStore& store, const DeviceSecret& own_secret, const Clock& clock) {
  const PublicKey own_public = device_public_key(own_secret);
  const std::string own = device_pub_text(own_public);
  auto change = [&](std::uint32_t, const VaultFileV3& loaded) -> Result<KeyedChange> {
    KST_TRY(VaultKey key, vault_unwrap_key_for_device(loaded, own_secret, own_public));
    // vault_remove_device refuses this case too, but testing it here gives a message that suits a
    // device leaving.
    if (loaded.trusted_devices.size() <= 1) {
      return core_error(CoreError::malformed_vault(
          "this is the last device in the vault; removing it would leave a vault nobody can open"));
    }
    VaultFileV3 copy = loaded;
    KST_TRY(VaultRekeyResult rekeyed, vault_remove_device(copy, key, own, clock));
    return KeyedChange{std::move(copy), rekeyed.key, rekeyed.recovery_cleared};
  };
  auto verify = [&](const VaultFileV3& reloaded, const VaultKey& new_key) {
    // With its own entry gone, this device cannot unwrap the new key from the reloaded vault. The
    // history opening under `new_key` shows instead that the stored vault carries this rotation.
    return !roster_contains(reloaded, own) && vault_key_history_opens(reloaded, new_key);
  };
  return vault_update_verified_revoke(store, change, verify);
}

namespace {

Status refuse_self_revoke(std::string_view own, std::string_view target) {
  if (own == target) return core_error(CoreError::malformed_vault("a device cannot revoke itself from the vault"));
  return {};
}

// Device-local revoke: the entry goes, the key stays (a new key would reach no peer and would cut
// this device off from its own mesh).
Result<RevokeRemovedKeyKept> revoke_device_local(VaultStore& store, const DeviceSecret& own_secret,
                                                 const PublicKey& own_public, std::string_view target) {
  // Each round loads again, so a save lost to another writer is redone on that writer's roster
  // rather than on an old copy. Load, unwrap and save errors return at once; only a failed check
  // of the reloaded vault leads to another round.
  for (std::uint32_t attempt = 0; attempt < kVerifiedUpdateAttempts; ++attempt) {
    KST_TRY(VaultFileV3 loaded, store.load_v3());
    KST_TRY(VaultKey key, vault_unwrap_key_for_device(loaded, own_secret, own_public));
    if (!roster_contains(loaded, target)) {
      if (attempt == 0) return core_error(CoreError::not_found("trusted device"));
      return RevokeRemovedKeyKept{std::move(loaded)};  // an earlier write of ours landed after all
    }
    VaultFileV3 copy = loaded;
    remove_entries(copy, target);
    KST_TRY_STATUS(store.save_v3(copy));
    KST_TRY(VaultFileV3 reloaded, store.load_v3());
    // The target must be gone and this device's entry must still open to the key read before the
    // save. A rotation by someone else in between fails the second half and starts another round.
    if (!roster_contains(reloaded, target) && own_entry_opens_to(reloaded, own_secret, own_public, key)) {
      return RevokeRemovedKeyKept{std::move(reloaded)};
    }
  }
  return core_error(CoreError::plain(CoreErrorCode::VaultWriteLost));
}

}  // namespace

Result<RevokeRekeyed> vault_revoke_rekey(VaultStore& store, const DeviceSecret& own_secret, std::string_view target,
                                         const Clock& clock) {
  const PublicKey own_public = device_public_key(own_secret);
  const std::string own = device_pub_text(own_public);
  // Checked before the store is touched. A device that removed its own entry could not pass the
  // verification below, which opens that entry.
  KST_TRY_STATUS(refuse_self_revoke(own, target));
  // Lives outside the change function so that it survives repeated attempts, and is set once, from
  // the first vault loaded.
  std::optional<std::uint32_t> first_epoch;
  auto change = [&](std::uint32_t attempt, const VaultFileV3& loaded) -> Result<KeyedChange> {
    if (!first_epoch) first_epoch = loaded.key_epoch;
    KST_TRY(VaultKey key, vault_unwrap_key_for_device(loaded, own_secret, own_public));
    VaultFileV3 copy = loaded;
    if (roster_contains(loaded, target)) {
      KST_TRY(VaultRekeyResult rekeyed, vault_remove_device(copy, key, target, clock));
      return KeyedChange{std::move(copy), rekeyed.key, rekeyed.recovery_cleared};
    }
    if (attempt == 0) return core_error(CoreError::not_found("trusted device"));
    // Suppose the first load had epoch 5, so our write carried epoch 6. If a later attempt finds
    // the target gone but the epoch still 5, the target may hold the key in use, and a rotation is
    // due. At epoch 6 or another value the key has changed since, and the one just unwrapped is
    // returned.
    if (loaded.key_epoch == *first_epoch) {
      // The removal survived but the rotation was lost: rotate again.
      KST_TRY(VaultRekeyResult rekeyed, vault_rekey(copy, key, now_ms(clock)));
      return KeyedChange{std::move(copy), rekeyed.key, rekeyed.recovery_cleared};
    }
    return KeyedChange{std::nullopt, key, false};  // someone already rotated the device away
  };
  auto verify = [&](const VaultFileV3& reloaded, const VaultKey& new_key) {
    // Requiring `new_key` to open from this device's entry ties the result to this attempt. If
    // another device's rotation replaced ours, the target may be gone, yet the key differs and the
    // check fails.
    return !roster_contains(reloaded, target) && own_entry_opens_to(reloaded, own_secret, own_public, new_key);
  };
  KST_TRY(KeyedVault done, vault_update_verified_revoke(store, change, verify));
  return RevokeRekeyed{std::move(done.vault), done.key, done.recovery_cleared};
}

Result<RevokeOutcome> vault_revoke_device(VaultStore& store, const DeviceSecret& own_secret, std::string_view target,
                                          bool device_local, const Clock& clock) {
  const PublicKey own_public = device_public_key(own_secret);
  // The device-local path relies on this test, having none of its own. vault_revoke_rekey repeats
  // it because it can also be called directly.
  KST_TRY_STATUS(refuse_self_revoke(device_pub_text(own_public), target));
  if (!device_local) {
    KST_TRY(RevokeRekeyed rekeyed, vault_revoke_rekey(store, own_secret, target, clock));
    return RevokeOutcome(std::move(rekeyed));
  }
  KST_TRY(RevokeRemovedKeyKept kept, revoke_device_local(store, own_secret, own_public, target));
  // Logged before the return, which moves `kept` away along with the epoch and roster read here.
  log_fmt(
      "vault[revoke] device-local vault: entry removed, key kept at epoch {} (a rekey here reaches no peer and would "
      "evict this device from its own mesh); roster now {}",
      kept.vault.key_epoch, kept.vault.trusted_devices.size());
  return RevokeOutcome(std::move(kept));
}

}  // namespace kst::vault
