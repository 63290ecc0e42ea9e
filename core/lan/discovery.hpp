#pragma once
// What the LAN mesh makes of multicast DNS: this device's own service record, and the handling of
// every resolved or removed instance of "_kestralon._tcp". An announcement only tells the mesh
// where a device may be reached; it proves nothing (anyone on the network can announce any id),
// so it updates sightings and the peer table and never trust: that comes from the authenticated
// session alone.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/guarded.hpp"
#include "core/mesh/mesh_state.hpp"

namespace kst::lan {

inline constexpr std::string_view kMeshServiceType = "_kestralon._tcp";
inline constexpr std::size_t kTxtValueMaxBytes = 63;

// Controls removed (U+0000..U+001F, U+007F..U+009F), then cut at the last UTF-8 boundary at or
// before byte 63. Every TXT value this device announces goes through it.
std::string mdns_txt_value_clean(std::string_view text);

using TxtProperties = std::vector<std::pair<std::string, std::string>>;

// This device's mesh announcement: instance = mesh id; TXT id, name (cleaned), v = "1".
TxtProperties mesh_service_txt(std::string_view own_id, std::string_view display_name);

// One resolution as the responder reported it.
struct ResolvedService {
  std::string full_name;
  TxtProperties txt;
  std::vector<std::string> addresses;  // IP texts
  std::uint16_t port = 0;
};

struct LanSighting {
  std::string name;
  std::vector<mesh::IpAddress> addresses;  // sorted, without duplicates
  std::uint16_t port = 0;
  std::optional<std::uint16_t> ctl;
  friend bool operator==(const LanSighting&, const LanSighting&) = default;
};
using SightingsTable = Guarded<std::map<std::string, LanSighting>>;
// Sightings kept; a new announcement past it takes the place of one that is not a member's.
inline constexpr std::size_t kDiscoverySightingsMax = 128;

// Unsigned decimal 0..65535 with an optional leading "+"; absent for anything else.
std::optional<std::uint16_t> lan_mdns_ctl_parse(std::string_view text);
// IPv4 before IPv6, each by its bytes in network order; repeats dropped.
std::vector<mesh::IpAddress> lan_mdns_resolved_to_peer(std::vector<mesh::IpAddress> ips);
// The instance label of a full name: up to its first ".", the whole name without one.
std::string_view mdns_instance_label(std::string_view full_name);

struct DiscoveryContext {
  mesh::MeshState& state;
  SightingsTable& sightings;
  std::string own_id;
  // The peer book marks the peer as seen now; may be empty.
  std::function<void(std::string_view id)> touch;
  // The peer table changed (a peer resolved or went away): kept peer lists are stale; may be empty.
  std::function<void()> changed;
};

void lan_discovery_resolved(DiscoveryContext& ctx, const ResolvedService& s);
void lan_discovery_removed(DiscoveryContext& ctx, std::string_view full_name);

}  // namespace kst::lan
