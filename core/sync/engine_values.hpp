#pragma once
// Values the engine start derives from the settings for the loop, and the reading of a manually
// entered LAN peer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kst::sync {

inline constexpr std::uint64_t kMediaBudgetFloor = 210'763'776;  // 201 MiB
inline constexpr std::uint16_t kDefaultLanPeerPort = 41952;

std::uint64_t media_budget_bytes_for_loop(std::uint64_t setting);
// Days and minutes to milliseconds, saturating at the largest u64.
std::uint64_t days_to_ms(std::uint64_t days);
std::uint64_t minutes_to_ms(std::uint64_t minutes);
// The one rule for the size cap: 0 in the settings means no limit.
std::uint64_t max_clip_bytes_effective(std::uint64_t setting);

// A manual peer as "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address (two or more
// ':' outside brackets, which never carries a port). Nothing for an empty host or a port that is
// not 1 to 65535.
struct PeerEndpoint {
  std::string host;
  std::uint16_t port = kDefaultLanPeerPort;
  friend bool operator==(const PeerEndpoint&, const PeerEndpoint&) = default;
};
std::optional<PeerEndpoint> manual_peer_parse(std::string_view text);

}  // namespace kst::sync
