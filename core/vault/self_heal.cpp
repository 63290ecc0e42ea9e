/*
 * Restores a device's roster entry or adds a missing key history. vault_heal_step edits a vault in
 * memory; vault_heal_apply runs it on a copy, saves that and reads it back to see whether the
 * change survived; vault_heal_check gives the state without writing. The evidence for the cached
 * key is the device's own wrap if it is listed, otherwise the key history, otherwise, at epoch 0,
 * the clips.
 */
#include "core/vault/self_heal.hpp"

#include "core/error/core_error.hpp"
#include "core/vault/key_history.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"

namespace kst::vault {

Result<HealStepOutcome> vault_heal_step(VaultFileV3& vault, const VaultKey& cached_key, const DeviceSecret& secret,
                                        std::string_view device_name, const ProofByClips& proof_by_clips) {
  if (vault.v != kVaultVersionV3) return core_error(CoreError::incompatible_vault_version(vault.v));
  const PublicKey public_key = device_public_key(secret);
  const std::string own = device_pub_text(public_key);

  if (vault_find_device(vault, own) != nullptr) {
    // The cached key is not compared on this path; vault_heal_check does that.
    if (vault.key_history) return HealStepOutcome::already_present;
    KST_TRY_STATUS(vault_key_matches(vault, cached_key, secret, public_key));
    KST_TRY_STATUS(vault_key_history_ensure(vault, cached_key));
    return HealStepOutcome::proof_stamped;
  }

  // Missing from the roster: put back only a key proven current.
  bool proven = false;
  // An existing history decides alone and the clips are not asked. Without one the clips count
  // only at epoch 0: a vault at epoch 2 with no history ends in StaleVaultKey.
  if (vault.key_history) {
    proven = vault_key_history_opens(vault, cached_key);
  } else if (vault.key_epoch == 0 && proof_by_clips && proof_by_clips(0)) {
    KST_TRY_STATUS(vault_key_history_ensure(vault, cached_key));
    proven = true;
  }
  if (!proven) return core_error(CoreError::plain(CoreErrorCode::StaleVaultKey));
  // The vault may already have gained a history by now, so a failure from here on can leave it
  // partly edited. vault_heal_apply therefore passes a copy and drops it on error.
  KST_TRY_STATUS(vault_upsert_trusted_device(vault, cached_key, public_key, device_name));
  KST_TRY_STATUS(vault_key_matches(vault, cached_key, secret, public_key));
  return HealStepOutcome::healed;
}

Result<HealApplied> vault_heal_apply(VaultStore& store, const VaultKey& cached_key, const DeviceSecret& secret,
                                     std::string_view device_name, const ProofByClips& proof_by_clips) {
  const PublicKey public_key = device_public_key(secret);
  for (std::uint32_t attempt = 0; attempt < kVerifiedUpdateAttempts; ++attempt) {
    KST_TRY(VaultFileV3 loaded, store.load_v3());
    VaultFileV3 copy = loaded;
    KST_TRY(HealStepOutcome outcome, vault_heal_step(copy, cached_key, secret, device_name, proof_by_clips));
    if (outcome == HealStepOutcome::already_present) return HealApplied{outcome, std::move(loaded)};
    KST_TRY_STATUS(store.save_v3(copy));
    KST_TRY(VaultFileV3 reloaded, store.load_v3());
    // A mismatch after the reload starts another attempt from a fresh load, while an error from
    // loading, healing or saving returns at once.
    const bool matches = static_cast<bool>(vault_key_matches(reloaded, cached_key, secret, public_key));
    // After proof_stamped the history is the change itself and must open. After healed, a vault
    // read back without a history is accepted too.
    const bool history_ok =
        vault_key_history_opens(reloaded, cached_key) || (outcome == HealStepOutcome::healed && !reloaded.key_history);
    if (matches && history_ok) return HealApplied{outcome, std::move(reloaded)};
  }
  return core_error(CoreError::plain(CoreErrorCode::VaultWriteLost));
}

HealCheck vault_heal_check(const VaultFileV3& vault, const VaultKey& cached_key, const DeviceSecret& secret) {
  if (vault.v != kVaultVersionV3) return {HealCheckResult::not_v3, vault.v};
  const PublicKey public_key = device_public_key(secret);
  if (vault_find_device(vault, device_pub_text(public_key)) != nullptr) {
    if (!vault_key_matches(vault, cached_key, secret, public_key)) return {HealCheckResult::stale_key, vault.v};
    return {vault.key_history ? HealCheckResult::key_current : HealCheckResult::history_missing, vault.v};
  }
  // Also the answer at epoch 0, where vault_heal_step could still succeed through clips: there is
  // no ProofByClips to ask here.
  if (!vault.key_history) return {HealCheckResult::no_proof, vault.v};
  return {vault_key_history_opens(vault, cached_key) ? HealCheckResult::key_current : HealCheckResult::stale_key,
          vault.v};
}

}  // namespace kst::vault
