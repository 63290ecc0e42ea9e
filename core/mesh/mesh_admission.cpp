// What keeps the listener from being flooded: the per-address pairing limit and the single
// pairing slot, the sightings table and relay holds, the incoming offer queue and spool budget.

#include <algorithm>
#include <limits>

#include "core/mesh/mesh_state.hpp"

namespace kst::mesh {

namespace {

std::uint64_t offer_sat_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t offer_sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t spooled_bytes(const std::vector<IncomingOffer>& queue) {
  std::uint64_t sum = 0;
  for (const auto& o : queue)
    if (!o.bytes) sum = offer_sat_add(sum, o.spooled_size);
  return sum;
}

}  // namespace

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

bool mesh_offer_queue_push(MeshState& m, IncomingOffer offer) {
  auto l = m.offer_queue.lock();
  if (l.was_poisoned() || l->size() >= kOfferQueueMax) return false;
  std::uint64_t memory = 0;
  for (const auto& o : *l)
    if (o.bytes) memory = offer_sat_add(memory, o.bytes->size());
  std::uint64_t spooled = spooled_bytes(*l);
  if (offer.bytes) {
    if (offer_sat_add(memory, offer.bytes->size()) > kOfferMemoryMax) return false;
  } else {
    if (memory > kOfferMemoryMax) return false;
    spooled = offer_sat_add(spooled, offer.spooled_size);
  }
  if (spooled > kOfferSpoolMax) return false;
  l->push_back(std::move(offer));
  return true;
}

std::vector<IncomingOffer> mesh_offer_queue_take(MeshState& m) {
  auto l = m.offer_queue.lock();
  if (l.was_poisoned()) return {};
  return std::exchange(*l, {});
}

OfferReservation::~OfferReservation() {
  if (!m_) return;
  auto l = m_->offer_reserved.lock();
  if (!l.was_poisoned()) *l -= std::min(*l, kOfferReservation);
}

std::optional<OfferReservation> mesh_offer_budget_reserve(const std::shared_ptr<MeshState>& m) {
  std::uint64_t spooled = 0;
  {
    auto l = m->offer_queue.lock();
    if (l.was_poisoned()) return std::nullopt;
    spooled = spooled_bytes(*l);
  }
  std::uint64_t receiving = 0;
  {
    auto l = m->receptions.lock();
    if (l.was_poisoned()) return std::nullopt;
    for (const auto& [id, r] : *l) receiving = offer_sat_add(receiving, offer_sat_mul(r.chunk_count, r.chunk_size));
  }
  auto l = m->offer_reserved.lock();
  if (l.was_poisoned()) return std::nullopt;
  if (offer_sat_add(offer_sat_add(spooled, receiving), *l) > kOfferCommitMax) return std::nullopt;
  *l = offer_sat_add(*l, kOfferReservation);
  return OfferReservation(m);
}

}  // namespace kst::mesh
