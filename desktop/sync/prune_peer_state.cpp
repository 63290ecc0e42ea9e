/*
 * Turns the saved peer vectors into the list a prune checks clips against. One function packs the
 * store and two callbacks into a source; the other calls those callbacks on every load, so a
 * change in the trusted devices or sightings counts without a new source. Both paths that lack
 * saved vectors log an error and return early.
 */
#include "desktop/sync/prune_peer_state.hpp"

#include "core/base/log.hpp"
#include "core/sync/selection_rules.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::sync {

PrunePeerSource prune_hold_notice(std::shared_ptr<kst::history::PeerStateDb> store,
                                  std::function<settings::AppConfig()> settings,
                                  std::function<std::map<std::string, std::uint64_t>()> evidence_ms) {
  if (!store)
    log_line(
        "error: peer sync state is unavailable; keeping every clip younger than 90 days for absent devices (bounded "
        "by the 2 GB folder budget)");
  return {std::move(settings), std::move(store), std::move(evidence_ms)};
}

std::vector<store::VersionVector> prune_peer_state_load(const PrunePeerSource& source, std::uint64_t now_ms) {
  if (!source.store) {
    log_line("error: prune: peer sync state unavailable, holding every young clip");
    // An empty list is also what no recent member gives, and would hold nothing back, so the
    // fallback needs one element.
    return {store::VersionVector{}};
  }
  settings::AppConfig c;
  if (source.settings) c = source.settings();
  std::vector<std::string> trusted;
  for (const auto& d : c.trusted_devices) trusted.push_back(d.id);
  const auto evidence = source.evidence_ms ? source.evidence_ms() : std::map<std::string, std::uint64_t>{};
  auto saved = kst::history::peer_state_load_all(*source.store);
  if (!saved) {
    log_line("error: prune: peer sync state unreadable, holding every young clip");
    return {store::VersionVector{}};
  }
  std::map<std::string, kst::sync::StoredPeerState, std::less<>> stored;
  // The vector is moved out of its row, so `saved` must not be read for vectors after this loop.
  for (auto& [id, row] : *saved) stored.emplace(id, kst::sync::StoredPeerState{row.seen_ms, std::move(row.vv)});
  std::vector<store::VersionVector> out;
  // A member without a saved vector holds no clip at all: an empty vector says the same.
  for (auto& vv : kst::sync::recent_member_states(kst::sync::member_ids_except_self(trusted, c.device_id), stored,
                                                  evidence, now_ms, kPruneMemberSeenWithinMs))
    out.push_back(vv ? std::move(*vv) : store::VersionVector{});
  return out;
}

}  // namespace kst::desktop::sync
