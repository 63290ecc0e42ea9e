#pragma once
// Records the pages poll: the mesh peers of the device list. Every key is always written; an absent
// value is null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace kst::desktop::commands {

enum class PeerReach { kTwoWay, kInboundOnly, kOutboundOnly, kUnreachable, kUnknown };
inline json::EnumSpec kst_enum(const PeerReach*) {
  return json::enumeration("PeerReach", "two_way", "inbound_only", "outbound_only", "unreachable", "unknown");
}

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

inline json::RecordSpec kst_record(const PeerView*) {
  using namespace kst::json;
  using P = PeerView;
  return record("PeerView", field("device_id", &P::device_id), field("name", &P::name), field("online", &P::online),
                field("trusted", &P::trusted), field("pending", &P::pending),
                field("last_seen_secs", &P::last_seen_secs), field("identity_confirmed", &P::identity_confirmed),
                field("reach", &P::reach), field("last_inbound_secs", &P::last_inbound_secs),
                field("last_dial_ok_secs", &P::last_dial_ok_secs), field("addresses", &P::addresses),
                field("peer_proto", &P::peer_proto));
}

}  // namespace kst::desktop::commands
