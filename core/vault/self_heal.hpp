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
  kAlreadyPresent = 0,  // nothing written
  kProofStamped = 1,    // listed, key matched, an empty history added
  kHealed = 2,          // this device's entry put back
};

enum class HealCheckResult : std::uint8_t {
  kKeyCurrent = 0,
  kHistoryMissing = 1,
  kNoProof = 2,
  kStaleKey = 3,
  kNotV3 = 4,
};

// Asked with an epoch (0 here) whether the held key opens a recent clip of another device. Called
// at most once per heal step.
using ProofByClips = std::function<bool(std::uint32_t epoch)>;

Result<HealStepOutcome> vault_heal_step(VaultFileV3& vault, const VaultKey& cached_key, const DeviceSecret& secret,
                                        std::string_view device_name, const ProofByClips& proof_by_clips);

struct HealApplied {
  HealStepOutcome outcome = HealStepOutcome::kAlreadyPresent;
  VaultFileV3 vault;  // the vault now in place
};
Result<HealApplied> vault_heal_apply(VaultStore& store, const VaultKey& cached_key, const DeviceSecret& secret,
                                     std::string_view device_name, const ProofByClips& proof_by_clips);

struct HealCheck {
  HealCheckResult result = HealCheckResult::kKeyCurrent;
  std::uint32_t v = 0;
};
// Explains a refusal; writes nothing.
HealCheck vault_heal_check(const VaultFileV3& vault, const VaultKey& cached_key, const DeviceSecret& secret);

}  // namespace kst::vault
