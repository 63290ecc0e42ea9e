#pragma once
// One row per known device, as the peer list, the health checks, the membership view and the
// reports show it. The rows are assembled from the parts of the mesh state one after another, so a
// row may mix values read at slightly different moments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec_fwd.hpp"
#include "core/mesh/mesh_state.hpp"

namespace kst::mesh {

// A contact counts as recent up to 1,800 s after it (1,800.000 s included).
inline constexpr std::chrono::seconds kReachRecent{1'800};

struct PeerReach {
  std::optional<std::uint64_t> in_age_secs;
  std::optional<std::uint64_t> out_age_secs;
  std::string reach;  // "two_way", "inbound_only", "outbound_only", "unreachable" or "unknown"
  std::optional<std::uint32_t> version;
  friend bool operator==(const PeerReach&, const PeerReach&) = default;
};

struct PeerStatusEntry {
  std::string device_id;
  std::string name;
  bool online = false;
  bool trusted = false;
  std::uint32_t pending = 0;
  std::optional<std::uint64_t> last_seen_secs;
  std::string identity_confirmed;  // "yes", "no" or "never"
  std::vector<std::string> addresses;
  std::string reach;
  std::optional<std::uint64_t> last_inbound_secs;
  std::optional<std::uint64_t> last_dial_ok_secs;
  std::optional<std::uint32_t> peer_proto;
  friend bool operator==(const PeerStatusEntry&, const PeerStatusEntry&) = default;
};
json::RecordSpec kst_record(const PeerStatusEntry*);

PeerReach mesh_peer_status(MeshState& m, std::string_view id, bool online);
// Sorted by device id.
std::vector<PeerStatusEntry> mesh_peer_status_collect(MeshState& m);
inline std::vector<PeerStatusEntry> mesh_peer_status_list(MeshState& m) { return mesh_peer_status_collect(m); }

}  // namespace kst::mesh
