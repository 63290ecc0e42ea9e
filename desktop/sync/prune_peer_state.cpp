#include "desktop/sync/prune_peer_state.hpp"

#include <algorithm>

#include "core/base/log.hpp"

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
    return {store::VersionVector{}};
  }
  std::vector<std::string> members;
  if (source.settings) {
    const settings::AppConfig c = source.settings();
    for (const auto& d : c.trusted_devices)
      if (d.id != c.device_id) members.push_back(d.id);
  }
  const auto evidence = source.evidence_ms ? source.evidence_ms() : std::map<std::string, std::uint64_t>{};
  auto saved = kst::history::peer_state_load_all(*source.store);
  if (!saved) {
    log_line("error: prune: peer sync state unreadable, holding every young clip");
    return {store::VersionVector{}};
  }
  std::vector<store::VersionVector> out;
  for (const auto& id : members) {
    const auto row = saved->find(id);
    std::uint64_t last_seen = row == saved->end() ? 0 : row->second.seen_ms;
    if (const auto e = evidence.find(id); e != evidence.end()) last_seen = std::max(last_seen, e->second);
    if (last_seen == 0) continue;
    const std::uint64_t age = now_ms > last_seen ? now_ms - last_seen : 0;
    if (age > kPruneMemberSeenWithinMs) continue;
    out.push_back(row == saved->end() ? store::VersionVector{} : row->second.vv);
  }
  return out;
}

}  // namespace kst::desktop::sync
