#pragma once
// What the LAN clip exchange needs of the desktop: the sync loop that takes received clips, this
// device's clips for peers, the deleted names, and this device's version vector with the clip index
// behind it. The desktop implements it over the sync engine; tests over memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/mesh/mesh_event_records.hpp"
#include "core/store/version_vector.hpp"

namespace kst::lan {

// A clip of the engine's index: (device, sequence) and its file name.
struct IndexHit {
  std::string device;
  std::uint64_t seq = 0;
  std::string name;
  friend bool operator==(const IndexHit&, const IndexHit&) = default;
};

class LanEngineLink {
 public:
  virtual ~LanEngineLink() = default;
  // Hands a received sealed clip to the sync loop, which validates it; logs itself when it cannot.
  virtual void store_received_clip(std::string name, Bytes bytes) = 0;
  // The sealed bytes of a clip this device holds and has not deleted, or none.
  virtual std::optional<Bytes> local_clip_by_name(std::string_view name) = 0;
  // Deleted everywhere or on this device.
  virtual bool deleted(std::string_view name) = 0;
  // Hands pins, unpins and deletions to the sync loop; false when it did not take them.
  virtual bool hand_markers(const std::vector<mesh::MarkerEvent>& events) = 0;

  // This device's current vector: none while the clip store is not loaded.
  virtual std::optional<store::VersionVector> cached_version_vector() = 0;
  // Names of clips this device holds inside the ranges (unsorted, unbounded).
  virtual std::vector<std::string> names_peer_lacks(const std::vector<store::SeqRun>& missing) = 0;
  // Index hits inside the ranges, in (device, sequence) order, at most 256.
  virtual std::vector<IndexHit> names_in_ranges(const std::vector<store::SeqRun>& missing) = 0;
  // A member's vector arrived: this device never reuses a sequence the peer holds of it, and the
  // vector is kept for the device-health view.
  virtual void peer_vector_seen(std::string_view peer, const store::VersionVector& vv) = 0;
};

}  // namespace kst::lan
