// Recent clips kept for peers, who holds which, the newest marker of every clip and the last
// sync-mode event.

#include <algorithm>

#include "core/mesh/mesh_state.hpp"

namespace kst::mesh {

void mesh_clip_cache_remove(MeshState& m, ClipCache& cache, std::string_view name) {
  const std::string key(name);
  if (const auto it = cache.entries.find(key); it != cache.entries.end()) {
    cache.total_bytes -= std::min<std::uint64_t>(cache.total_bytes, it->second.size);
    cache.entries.erase(it);
  }
  std::erase(cache.order, key);
  if (auto l = m.held_by.lock(); !l.was_poisoned()) l->erase(key);
}

void mesh_clip_store(MeshState& m, std::string_view name, Bytes bytes, bool local) {
  const auto now = m.clock.monotonic();
  auto l = m.clip_cache.lock();
  if (l.was_poisoned()) return;
  auto& cache = *l;
  while (!cache.order.empty()) {
    const std::string front = cache.order.front();
    const auto it = cache.entries.find(front);
    if (it != cache.entries.end() && now - it->second.stored_at < kClipCacheAge) break;
    mesh_clip_cache_remove(m, cache, front);
  }
  const std::string key(name);
  if (cache.entries.contains(key)) return;  // the first store of a name wins
  const std::uint64_t size = bytes.size();
  const bool kept = size <= kClipCacheKeptBytesMax;
  if (!kept) Bytes().swap(bytes);
  cache.total_bytes += size;
  cache.order.push_back(key);
  cache.entries.emplace(key, CachedClip{std::move(bytes), size, now, local, kept});
  while (!cache.order.empty() && (cache.entries.size() > kClipCacheMax ||
                                  (cache.entries.size() >= 2 && cache.total_bytes > kClipCacheBytesMax))) {
    const std::string front = cache.order.front();
    mesh_clip_cache_remove(m, cache, front);
  }
}

std::optional<Bytes> mesh_clip_lookup(MeshState& m, std::string_view name) {
  auto l = m.clip_cache.read();
  if (l.was_poisoned()) return std::nullopt;
  const auto it = l->entries.find(std::string(name));
  if (it == l->entries.end() || !it->second.kept) return std::nullopt;
  return it->second.bytes;
}

bool mesh_clip_cached(MeshState& m, std::string_view name) {
  auto l = m.clip_cache.read();
  return !l.was_poisoned() && l->entries.contains(std::string(name));
}

void mesh_clip_forget(MeshState& m, std::string_view name) {
  auto l = m.clip_cache.lock();
  if (l.was_poisoned()) return;
  mesh_clip_cache_remove(m, *l, name);
}

namespace {

std::vector<std::string> clip_cache_names(MeshState& m) {
  auto l = m.clip_cache.read();
  if (l.was_poisoned()) return {};
  return {l->order.begin(), l->order.end()};
}

// A local clip the peer is not known to hold (every local clip when `held_by` is broken).
template <class Visit>
void clip_cache_walk_missing(MeshState& m, std::string_view peer, Visit&& visit) {
  auto cache = m.clip_cache.read();
  if (cache.was_poisoned()) return;
  auto held = m.held_by.read();
  const std::string who(peer);
  for (const auto& name : cache->order) {
    const auto it = cache->entries.find(name);
    if (it == cache->entries.end() || !it->second.local) continue;
    if (!held.was_poisoned()) {
      const auto h = held->find(name);
      if (h != held->end() && h->second.contains(who)) continue;
    }
    visit(name, it->second);
  }
}

}  // namespace

void mesh_clip_cache_retain(MeshState& m, const ClipFilter& keep) {
  for (const auto& name : clip_cache_names(m))  // the filter runs with no mesh lock held
    if (!keep(name)) mesh_clip_forget(m, name);
}

std::vector<std::string> mesh_clip_names_for(MeshState& m, const ClipFilter& keep) {
  mesh_clip_cache_retain(m, keep);
  auto names = clip_cache_names(m);
  std::erase_if(names, [&](const std::string& n) { return !keep(n); });
  return names;
}

std::vector<std::pair<std::string, Bytes>> mesh_clips_missing_on_peer_pairs(MeshState& m, std::string_view peer,
                                                                            const ClipFilter& keep) {
  mesh_clip_cache_retain(m, keep);
  std::vector<std::pair<std::string, Bytes>> out;
  clip_cache_walk_missing(m, peer,
                          [&](const std::string& name, const CachedClip& c) { out.emplace_back(name, c.bytes); });
  return out;
}

std::uint32_t mesh_pending_count(MeshState& m, std::string_view peer) {
  std::uint32_t n = 0;
  clip_cache_walk_missing(m, peer, [&](const std::string&, const CachedClip&) { ++n; });
  return n;
}

void mesh_note_peer_has(MeshState& m, std::string_view name, std::string_view peer) {
  auto l = m.held_by.lock();
  if (l.was_poisoned()) return;
  (*l)[std::string(name)].insert(std::string(peer));
}

void mesh_record_marker(MeshState& m, const MarkerEvent& e) {
  if (e.kind == "del") mesh_clip_forget(m, e.name);
  auto l = m.markers.lock();
  if (l.was_poisoned()) return;
  auto& table = *l;
  const auto it = table.find(e.name);
  if (it != table.end() && it->second.ts >= e.ts) return;
  table[e.name] = MarkerRecord{e.kind, e.ts};
  if (table.size() <= kMarkersMax) return;
  std::vector<std::pair<std::uint64_t, std::string>> by_age;
  by_age.reserve(table.size());
  for (const auto& [name, r] : table) by_age.emplace_back(r.ts, name);
  // Newest first; of equal times the greater name first.
  std::sort(by_age.begin(), by_age.end(), [](const auto& a, const auto& b) { return a > b; });
  for (std::size_t i = kMarkersKept; i < by_age.size(); ++i) table.erase(by_age[i].second);
}

std::vector<MarkerEvent> mesh_markers_sorted(MeshState& m) {
  std::vector<MarkerEvent> out;
  {
    auto l = m.markers.lock();
    if (l.was_poisoned()) return out;
    out.reserve(l->size());
    for (const auto& [name, r] : *l) out.push_back({name, r.kind, r.ts});
  }
  std::sort(out.begin(), out.end(),
            [](const MarkerEvent& a, const MarkerEvent& b) { return a.ts != b.ts ? a.ts < b.ts : a.name < b.name; });
  return out;
}

std::vector<MarkerEvent> mesh_markers_page(MeshState& m) {
  auto all = mesh_markers_sorted(m);
  if (all.size() > kMarkerPage) all.resize(kMarkerPage);
  return all;
}

std::vector<MarkerEvent> mesh_markers_page_for_peer(MeshState& m, std::string_view peer) {
  auto all = mesh_markers_sorted(m);
  const std::uint64_t n = all.size();
  if (n <= kMarkerPage) return all;
  std::uint64_t start = 0;
  {
    auto l = m.marker_cursor.lock();
    if (!l.was_poisoned()) {
      auto& cursor = (*l)[std::string(peer)];
      start = cursor % n;
      cursor = start + kMarkerPage < n ? start + kMarkerPage : 0;
    }
  }
  const auto end = std::min<std::uint64_t>(n, start + kMarkerPage);
  return {all.begin() + static_cast<std::ptrdiff_t>(start), all.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::optional<ModeEvent> mesh_mode_current(MeshState& m) {
  auto l = m.last_mode.lock();
  if (l.was_poisoned()) return std::nullopt;
  return *l;
}

void mesh_mode_apply(MeshState& m, const ModeEvent& e) {
  auto l = m.last_mode.lock();
  if (!l.was_poisoned()) *l = e;
}

std::shared_ptr<DeletesLedger> mesh_deletes_ledger(MeshState& m) {
  auto l = m.deletes_ledger.lock();
  if (l.was_poisoned()) return nullptr;
  return *l;
}

void mesh_attach_ledger(MeshState& m, std::shared_ptr<DeletesLedger> ledger) {
  auto l = m.deletes_ledger.lock();
  if (!l.was_poisoned()) *l = std::move(ledger);
}

void mesh_ledger_record_delete(MeshState& m, const MarkerEvent& e) {
  if (e.kind != "del") return;
  const std::int64_t wall = m.clock.wall_ms();
  if (!marker_event_is_valid(e, wall > 0 ? static_cast<std::uint64_t>(wall) : 0)) return;
  auto ledger = mesh_deletes_ledger(m);
  if (!ledger) return;
  std::vector<std::string> recipients;
  if (auto journal = mesh_membership_handle(m)) {
    recipients = journal->member_ids();
  } else if (auto l = m.trusted_ids.read(); !l.was_poisoned()) {
    recipients.assign(l->begin(), l->end());
  }
  if (!recipients.empty()) ledger->record(recipients, e.name, e.ts);
}

void mesh_ledger_clear_peers(MeshState& m, const std::vector<std::string>& ids) {
  if (auto ledger = mesh_deletes_ledger(m))
    for (const auto& id : ids) ledger->clear_peer(id);
}

}  // namespace kst::mesh
