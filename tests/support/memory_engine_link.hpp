#pragma once
// A LanEngineLink in memory: the clips handed to the "sync loop", this device's clips by name, the
// deleted names, a version vector and its index, and the peer vectors seen.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/lan/engine_link.hpp"

namespace kst::test {

class MemoryEngineLink final : public lan::LanEngineLink {
 public:
  void store_received_clip(std::string name, Bytes bytes) override;
  std::optional<Bytes> local_clip_by_name(std::string_view name) override;
  bool deleted(std::string_view name) override;
  bool hand_markers(const std::vector<mesh::MarkerEvent>& events) override;
  std::optional<store::VersionVector> cached_version_vector() override;
  std::vector<std::string> names_peer_lacks(const std::vector<store::SeqRun>& missing) override;
  std::vector<lan::IndexHit> names_in_ranges(const std::vector<store::SeqRun>& missing) override;
  void peer_vector_seen(std::string_view peer, const store::VersionVector& vv) override;

  // A clip this device holds as (device, seq): in the local clips, the index and the vector.
  void hold(const std::string& device, std::uint64_t seq, const std::string& name, Bytes bytes);
  void erase(const std::string& name);  // deleted here
  std::vector<std::string> received_names();
  std::map<std::string, store::VersionVector> peer_vectors();

  std::mutex m;
  std::vector<std::pair<std::string, Bytes>> received;
  std::map<std::string, Bytes, std::less<>> local;
  std::set<std::string, std::less<>> deleted_names;
  std::optional<store::VersionVector> vv;
  std::map<std::string, std::map<std::uint64_t, std::string>> index;
  std::map<std::string, store::VersionVector> seen;
  bool takes_markers = true;  // false: as a sync loop that is not running
  std::vector<mesh::MarkerEvent> markers;
};

}  // namespace kst::test
