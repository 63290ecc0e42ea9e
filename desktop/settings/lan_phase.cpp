#include "desktop/settings/lan_phase.hpp"

namespace kst::desktop::settings {

std::string_view lan_failure_reason_word(LanFailureReason reason) {
  static constexpr std::string_view kLanFailureWords[] = {
      "unsupported", "permission_denied", "entitlement_unavailable", "peer_not_found",    "auth_failed", "timeout",
      "refused",     "path_lost",         "protocol_mismatch",       "integrity_failure", "cancelled",
  };
  return kLanFailureWords[static_cast<std::size_t>(reason)];
}

std::string lan_phase_label(LanPhase phase) {
  switch (phase.kind) {
    case LanPhase::Kind::kIdle:
      return "idle";
    case LanPhase::Kind::kDiscovering:
      return "discovering";
    case LanPhase::Kind::kConnecting:
      return "connecting";
    case LanPhase::Kind::kReady:
      return "ready";
    case LanPhase::Kind::kTransferring:
      return "transferring";
    case LanPhase::Kind::kTearingDown:
      return "tearing down";
    case LanPhase::Kind::kFailed:
      return "failed (" + std::string(lan_failure_reason_word(phase.reason)) + ")";
  }
  return "idle";
}

}  // namespace kst::desktop::settings
