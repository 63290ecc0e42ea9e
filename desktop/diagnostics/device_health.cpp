/*
 * Merges what several sources know about each trusted device, joined on device id, into one
 * presence row, and passes the rows on to be summarised. A trusted device absent from the other
 * sources still gets a row.
 */
#include "desktop/diagnostics/device_health.hpp"

#include <algorithm>
#include <limits>

#include "core/json/enum_word.hpp"

namespace kst::desktop::diagnostics {

namespace {

std::uint64_t lookup(const std::map<std::string, std::uint64_t>& m, const std::string& id) {
  const auto it = m.find(id);
  return it == m.end() ? 0 : it->second;
}

// Converts by the enumerators' JSON words, not their numbers, so the two enums may differ in
// order; a word without a counterpart becomes kUnknown.
mesh::Reach reach_of(commands::PeerReach r) {
  return json::enum_from_word<mesh::Reach>(json::enum_word(r)).value_or(mesh::Reach::kUnknown);
}

}  // namespace

mesh::PeerSyncSummary device_health_rows(const DeviceHealthInputs& in) {
  std::vector<mesh::PeerPresence> all;
  for (const auto& trusted : in.trusted) {
    const std::string& id = trusted.first;
    const std::string& name = trusted.second;
    const auto m = std::find_if(in.mesh.begin(), in.mesh.end(), [&id](const auto& p) { return p.device_id == id; });
    const commands::PeerView* row = m == in.mesh.end() ? nullptr : &*m;
    std::uint64_t mesh_seen = 0;
    if (row && row->last_seen_secs) {
      const std::uint64_t s = *row->last_seen_secs;
      // Caps the product instead of letting it wrap, which would make a very old contact look
      // recent.
      const std::uint64_t ago =
          s > std::numeric_limits<std::uint64_t>::max() / 1000 ? std::numeric_limits<std::uint64_t>::max() : s * 1000;
      // Turns an age into a time: now_ms 100000 and 30 seconds ago give 70000. An age reaching
      // past zero gives 0.
      mesh_seen = in.now_ms > ago ? in.now_ms - ago : 0;
    }
    // Presence of the entry counts, not its value: a saved time of 0 still means the vector is
    // known.
    const bool vector_known = in.saved_seen_ms.contains(id);
    // The newest evidence wins, and 0 from all three means no contact is known.
    const std::uint64_t last = std::max({lookup(in.saved_seen_ms, id), lookup(in.book_ms, id), mesh_seen});
    mesh::PeerPresence p;
    p.device_id = id;
    p.online = row && row->online;
    const std::optional<std::uint64_t> contact = last ? std::optional<std::uint64_t>(last) : std::nullopt;
    p.presence = mesh::peer_presence(p.online, contact, in.now_ms);
    p.last_seen_secs = mesh::peer_last_seen_secs(p.online, contact, in.now_ms);
    p.vector_known = vector_known;
    if (vector_known) {
      p.waiting = lookup(in.waiting, id);
      p.delivery = p.waiting > 0 ? mesh::Delivery::kWaiting : mesh::Delivery::kUpToDate;
    } else {
      // A device that is absent from the mesh or has not told its version is taken as awaiting its
      // first sync, not as outdated.
      p.delivery = row && row->peer_proto && *row->peer_proto < kVectorSavingVersion ? mesh::Delivery::kOldVersion
                                                                                     : mesh::Delivery::kFirstSync;
    }
    p.name = !name.empty() ? name : (row ? row->name : std::string());
    p.reach = row ? reach_of(row->reach) : mesh::Reach::kUnknown;
    all.push_back(std::move(p));
  }
  return mesh::peer_sync_summary(std::move(all));
}

}  // namespace kst::desktop::diagnostics
