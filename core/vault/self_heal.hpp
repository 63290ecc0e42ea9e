#pragma once
// Putting this device back into a roster another device overwrote, or giving an old vault its first
// key history — only when the device can prove the key it holds is the vault's current key.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/vault/vault_records.hpp"
#include "core/vault/vault_store.hpp"

namespace kst::vault {

enum class HealStepOutcome : std::uint8_t {
  already_present = 0,  // nothing written
  proof_stamped = 1,    // listed, key matched, an empty history added
  healed = 2,           // this device's entry put back
};

enum class HealCheckResult : std::uint8_t {
  key_current = 0,
  history_missing = 1,
  no_proof = 2,
  stale_key = 3,
  not_v3 = 4,
};

// Asked with an epoch (0 here) whether the held key opens a recent clip of another device. Called
// at most once per heal step.
using ProofByClips = std::function<bool(std::uint32_t epoch)>;

Result<HealStepOutcome> vault_heal_step(VaultFileV3& vault, const VaultKey& cached_key, const DeviceSecret& secret,
                                        std::string_view device_name, const ProofByClips& proof_by_clips);

struct HealApplied {
  HealStepOutcome outcome = HealStepOutcome::already_present;
  VaultFileV3 vault;  // the vault now in place
};
Result<HealApplied> vault_heal_apply(VaultStore& store, const VaultKey& cached_key, const DeviceSecret& secret,
                                     std::string_view device_name, const ProofByClips& proof_by_clips);

struct HealCheck {
  HealCheckResult result = HealCheckResult::key_current;
  std::uint32_t v = 0;
};
// Explains a refusal; writes nothing.
HealCheck vault_heal_check(const VaultFileV3& vault, const VaultKey& cached_key, const DeviceSecret& secret);

}  // namespace kst::vault
