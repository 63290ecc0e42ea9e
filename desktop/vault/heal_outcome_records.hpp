#pragma once
// The outcome of the vault self-heal. One outcome type serves the engine start's log lines, the
// "vault heal: outcome " line, the diagnostics text and the answer of `vault_heal_now`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/vault/exchange_records.hpp"

namespace kst::desktop::vault {

struct HealOutcome {
  enum class Kind : std::uint8_t {
    kSkipped,         // the back-off is not over
    kAlreadyPresent,  // nothing to do
    kProofStamped,    // listed, but the vault had no key history: one was sealed
    kHealed,          // this device's entry was put back
    kUnavailable,     // storage, vault file or device secret unreadable: no attempt made
    kFailed,          // the attempt failed for another reason
    kNeedsUser,       // the device cannot prove its key: `notice` says what the user can do
  };
  Kind kind = Kind::kUnavailable;
  std::optional<kst::vault::VaultTrustNotice> notice;  // kNeedsUser only

  friend bool operator==(const HealOutcome&, const HealOutcome&) = default;
};

inline constexpr std::string_view kHealSentenceNoProof =
    "This device is not in your Kestralon device list yet. Kestralon adds it back by itself the first time it "
    "receives a clip from another of your devices. Copy something on another device, and this notice goes away on "
    "its own.";
inline constexpr std::string_view kHealSentenceStaleKey =
    "This device is no longer in your Kestralon device list, and it cannot verify the current setup. Add it again "
    "from a device that still works (Settings > Devices > Add a device), or set this device up again using your "
    "recovery password.";

// A needs-user outcome of the kind "no_proof" or "stale_key", with its sentence.
HealOutcome heal_outcome_needs_user(std::string_view kind);

// The text the diagnostics show for the last attempt ("already present", "failed: stale key", ...);
// empty for the outcomes that never reach the heal step (skipped, unavailable).
std::string_view heal_outcome_text(const HealOutcome& outcome);

// The log form: Skipped, AlreadyPresent, ProofStamped, Healed, or Failed { notice: "..." } for the
// three outcomes that did not heal, whose notice is the user sentence (empty when there is none).
std::string heal_outcome_debug(const HealOutcome& outcome);

}  // namespace kst::desktop::vault
