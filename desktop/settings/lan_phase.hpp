#pragma once
// The LAN transport's phase as the settings and status pages show it.

#include <cstdint>
#include <string>
#include <string_view>

namespace kst::desktop::settings {

enum class LanFailureReason : std::uint8_t {
  kUnsupported,
  kPermissionDenied,
  kEntitlementUnavailable,
  kPeerNotFound,
  kAuthFailed,
  kTimeout,
  kRefused,
  kPathLost,
  kProtocolMismatch,
  kIntegrityFailure,
  kCancelled,
};
std::string_view lan_failure_reason_word(LanFailureReason reason);

struct LanPhase {
  enum class Kind : std::uint8_t { kIdle, kDiscovering, kConnecting, kReady, kTransferring, kTearingDown, kFailed };
  Kind kind = Kind::kIdle;
  LanFailureReason reason = LanFailureReason::kUnsupported;  // when kFailed
};
// "idle", ..., "tearing down", "failed (<reason>)".
std::string lan_phase_label(LanPhase phase);

}  // namespace kst::desktop::settings
