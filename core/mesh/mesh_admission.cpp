// What keeps the listener from being flooded: the per-address pairing limit and the single
// pairing slot, the sightings table and relay holds.

#include <algorithm>
#include <limits>

#include "core/mesh/mesh_state.hpp"

namespace kst::mesh {

bool pair_request_rate_check(MeshState& m, const IpAddress& ip) {
  const auto now = m.clock.monotonic();
  auto l = m.pair_rate.lock();
  if (l.was_poisoned()) return false;
  auto recent = [&](Instant t) { return now - t < kPairRateWindow; };
  auto& times = (*l)[ip];
  std::erase_if(times, [&](Instant t) { return !recent(t); });
  if (times.size() >= kPairRequestsPerWindow) return false;
  times.push_back(now);
  // Addresses whose requests are all old would otherwise stay for ever, one per address a scanner tries.
  if (l->size() > kPairRateSourcesMax) {
    std::erase_if(*l, [&](const auto& kv) { return std::none_of(kv.second.begin(), kv.second.end(), recent); });
  }
  return true;
}

bool mesh_pair_slot_take(MeshState& m) {
  bool expected = false;
  return m.pair_slot.compare_exchange_strong(expected, true);
}

void mesh_pair_slot_release(MeshState& m) { m.pair_slot.store(false); }

bool mesh_joiner_seen_store(MeshState& m, std::string_view relay, std::string_view fingerprint) {
  const auto now = m.clock.monotonic();
  auto l = m.sightings.lock();
  if (l.was_poisoned()) return false;
  const auto key = std::make_pair(std::string(relay), std::string(fingerprint));
  const auto it = l->find(key);
  if (it != l->end() && now - it->second < kSightingRepeat) return false;
  (*l)[key] = now;
  if (l->size() > kSightingsMax) std::erase_if(*l, [&](const auto& kv) { return now - kv.second >= kSightingRepeat; });
  return true;
}

bool mesh_joiner_seen_allowed(MeshState& m, std::string_view peer) {
  const auto now = m.clock.monotonic();
  auto l = m.joiner_hold.lock();
  if (l.was_poisoned()) return true;
  const auto it = l->find(std::string(peer));
  if (it == l->end() || it->second.until <= now) return true;
  if (it->second.skipped != std::numeric_limits<std::uint32_t>::max()) ++it->second.skipped;
  return false;
}

std::pair<bool, std::uint32_t> mesh_joiner_seen_hold(MeshState& m, std::string_view peer) {
  const auto now = m.clock.monotonic();
  const auto hold = mesh_jittered(kJoinerHold, m.random);
  auto l = m.joiner_hold.lock();
  if (l.was_poisoned()) return {true, 0};
  auto& entry = (*l)[std::string(peer)];
  if (entry.until > now) return {false, 0};
  const std::uint32_t skipped = entry.skipped;
  entry = JoinerHold{now + std::chrono::duration_cast<Instant::duration>(hold), 0};
  return {true, skipped};
}

void mesh_joiner_seen_sent(MeshState& m, std::string_view peer) {
  auto l = m.joiner_hold.lock();
  if (!l.was_poisoned()) l->erase(std::string(peer));
}

}  // namespace kst::mesh
