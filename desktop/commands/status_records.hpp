#pragma once
// Records the pages poll: the mesh peers of the device list. Every key is always written; an absent
// value is null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec_fwd.hpp"

namespace kst::desktop::commands {

enum class PeerReach { kTwoWay, kInboundOnly, kOutboundOnly, kUnreachable, kUnknown };
json::EnumSpec kst_enum(const PeerReach*);

inline constexpr std::string_view kIdentityNeverConfirmed = "never";

// One known mesh peer (the result of get_peers is a list of them).
struct PeerView {
  std::string device_id;  // 8 lower-case hex digits
  std::string name;
  bool online = false;
  bool trusted = false;                         // untrusted peers are listed for approval
  std::uint32_t pending = 0;                    // items waiting in the peer's queue
  std::optional<std::uint64_t> last_seen_secs;  // seconds ago; none when never seen
  std::string identity_confirmed{kIdentityNeverConfirmed};
  PeerReach reach = PeerReach::kUnknown;
  std::optional<std::uint64_t> last_inbound_secs;  // since the peer last connected here
  std::optional<std::uint64_t> last_dial_ok_secs;  // since this device last connected to it
  std::vector<std::string> addresses;
  std::optional<std::uint32_t> peer_proto;  // the LAN protocol version it announced

  friend bool operator==(const PeerView&, const PeerView&) = default;
};

json::RecordSpec kst_record(const PeerView*);

}  // namespace kst::desktop::commands
