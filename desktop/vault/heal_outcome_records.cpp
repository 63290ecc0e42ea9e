/*
 * Builds the needs-user outcome and renders any outcome either as diagnostics text or as a log
 * form. Both renderers switch over every kind with no default label, so a new kind needs its own
 * case in each; without one it falls through to the code after the switch.
 */
#include "desktop/vault/heal_outcome_records.hpp"

#include "core/error/core_error.hpp"

namespace kst::desktop::vault {

HealOutcome heal_outcome_needs_user(std::string_view kind) {
  // Any kind other than "no_proof" counts as a stale key, an unknown or empty one included, so the
  // notice's kind and its sentence always match.
  const bool no_proof = kind == kst::vault::kTrustNoticeNoProof;
  return HealOutcome{HealOutcome::Kind::kNeedsUser,
                     kst::vault::VaultTrustNotice{
                         std::string(no_proof ? kst::vault::kTrustNoticeNoProof : kst::vault::kTrustNoticeStaleKey),
                         std::string(no_proof ? kHealSentenceNoProof : kHealSentenceStaleKey)}};
}

std::string_view heal_outcome_text(const HealOutcome& outcome) {
  using K = HealOutcome::Kind;
  switch (outcome.kind) {
    case K::kAlreadyPresent:
      return "already present";
    case K::kProofStamped:
      return "proof stamped";
    case K::kHealed:
      return "healed";
    case K::kNeedsUser:
      // A missing notice reads as a stale key too.
      return outcome.notice && outcome.notice->kind == kst::vault::kTrustNoticeNoProof ? "failed: missing, no proof"
                                                                                       : "failed: stale key";
    case K::kFailed:
      return "failed: could not complete";
    case K::kSkipped:
    case K::kUnavailable:
      break;
  }
  return {};
}

std::string heal_outcome_debug(const HealOutcome& outcome) {
  using K = HealOutcome::Kind;
  switch (outcome.kind) {
    case K::kSkipped:
      return "Skipped";
    case K::kAlreadyPresent:
      return "AlreadyPresent";
    case K::kProofStamped:
      return "ProofStamped";
    case K::kHealed:
      return "Healed";
    // These three share the Failed form, and only the notice text tells them apart.
    case K::kUnavailable:
    case K::kFailed:
    case K::kNeedsUser:
      break;
  }
  std::string out = "Failed { notice: ";
  debug_quoted_append(out, outcome.notice ? std::string_view(outcome.notice->text) : std::string_view());
  out += " }";
  return out;
}

}  // namespace kst::desktop::vault
