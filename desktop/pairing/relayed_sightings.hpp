#pragma once
// Joiners other members of the mesh saw and relayed ("pair_seen"), for the approver's list: one
// entry per relaying device and joiner, kept a minute from its arrival. They become the "via"
// rows, each naming the device that saw the joiner.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/clock.hpp"
#include "core/mesh/mesh_messages.hpp"
#include "desktop/pairing/pairing_payloads.hpp"

namespace kst::desktop::pairing {

inline constexpr std::chrono::seconds kRelayedSightingLife{60};
// A member that relays a flood of distinct joiners keeps only this many; the oldest go first.
inline constexpr std::size_t kRelayedSightingsMax = 64;

class RelayedSightings {
 public:
  explicit RelayedSightings(const Clock& clock) : clock_(clock) {}
  RelayedSightings(const RelayedSightings&) = delete;
  RelayedSightings& operator=(const RelayedSightings&) = delete;

  // A sighting as the LAN session read it (its name already cleaned, `seen_by` the relaying device).
  void record(kst::mesh::JoinerSeen seen);
  // The "via" rows, after the sightings a minute old are dropped; `via_name` names the relaying
  // device by its id (the id itself when it knows no better).
  std::vector<NearbyJoiner> rows(const std::function<std::string(std::string_view id)>& via_name);
  // Every later sighting also rings `bell`.
  void pass_changes_to(std::weak_ptr<ChangeBell> bell) { changes_.pass_on_to(std::move(bell)); }

 private:
  struct Entry {
    kst::mesh::JoinerSeen seen;
    std::chrono::steady_clock::time_point arrived;
  };
  const Clock& clock_;
  std::mutex m_;
  std::map<std::pair<std::string, std::string>, Entry> table_;  // (seen_by, fingerprint)
  ChangeBell changes_;
};

}  // namespace kst::desktop::pairing
