#pragma once
// Per-device sync health ("Device activity"): for every other trusted device, whether it is online
// or when it was last seen, whether it has confirmed holding every clip of this device (judged
// only from the vector it saved after its last exchange, never from transport acknowledgements),
// and in which directions connections work.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/commands/status_records.hpp"
#include "desktop/mesh/device_health_records.hpp"

namespace kst::desktop::diagnostics {

// From this LAN protocol version a peer saves the vector the delivery is judged by.
inline constexpr std::uint32_t kVectorSavingVersion = 7;

struct DeviceHealthInputs {
  std::vector<std::pair<std::string, std::string>> trusted;  // (id, name), this device left out
  std::vector<commands::PeerView> mesh;                      // the mesh's peer rows
  std::map<std::string, std::uint64_t> saved_seen_ms;        // the devices with a saved vector
  std::map<std::string, std::uint64_t> book_ms;              // the peer book's last evidence
  std::map<std::string, std::uint64_t> waiting;              // clips each device still lacks
  std::uint64_t now_ms = 0;
};

mesh::PeerSyncSummary device_health_rows(const DeviceHealthInputs& in);

}  // namespace kst::desktop::diagnostics
