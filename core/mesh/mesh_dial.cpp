// Dial bookkeeping shared by every outgoing LAN contact, the fetch of one missing clip, the
// stop-aware wait of the LAN loops, and the address hints that members trade.

#include <algorithm>
#include <limits>

#include "core/mesh/mesh_state.hpp"

namespace kst::mesh {

std::chrono::seconds mesh_backoff_base(std::uint32_t failures) {
  switch (failures) {
    case 0:
    case 1:
      return std::chrono::seconds(5);
    case 2:
      return std::chrono::seconds(15);
    case 3:
      return std::chrono::seconds(60);
    case 4:
      return std::chrono::seconds(300);
    default:
      return std::chrono::seconds(900);
  }
}

bool mesh_dial_allowed(MeshState& m, std::string_view id) {
  const auto now = m.clock.monotonic();
  auto l = m.dial_backoff.lock();
  if (l.was_poisoned()) return false;
  const auto it = l->find(std::string(id));
  return it == l->end() || it->second.retry_at <= now;
}

std::optional<Instant> mesh_dial_backoff_until(MeshState& m, std::string_view id) {
  const auto now = m.clock.monotonic();
  auto l = m.dial_backoff.read();
  if (l.was_poisoned()) return std::nullopt;
  const auto it = l->find(std::string(id));
  if (it == l->end() || it->second.retry_at <= now) return std::nullopt;
  return it->second.retry_at;
}

bool mesh_dial_claim(MeshState& m, std::string_view id) {
  if (!mesh_dial_allowed(m, id)) return false;
  auto l = m.dial_claims.lock();
  if (l.was_poisoned()) return false;
  const bool taken = l->insert(std::string(id)).second;
  if (!taken) l.unchanged();
  return taken;
}

void mesh_dial_release(MeshState& m, std::string_view id) {
  auto l = m.dial_claims.lock();
  if (!l.was_poisoned() && l->erase(std::string(id)) == 0) l.unchanged();  // it held none: nothing moved
}

void mesh_dial_failed_backoff(MeshState& m, std::string_view id) {
  const auto now = m.clock.monotonic();
  std::uint32_t failures = 0;
  {
    auto l = m.dial_backoff.lock();
    if (l.was_poisoned()) return;
    const auto it = l->find(std::string(id));
    if (it != l->end() && it->second.retry_at > now) return;  // failures inside a running back-off do not count
    const std::uint32_t before = it == l->end() ? 0 : it->second.failures;
    failures = before == std::numeric_limits<std::uint32_t>::max() ? before : before + 1;
    const auto delay = mesh_jittered(mesh_backoff_base(failures), m.random);
    (*l)[std::string(id)] = DialBackoff{now + std::chrono::duration_cast<Instant::duration>(delay), failures};
  }
  if (failures < 3) return;
  auto l = m.peers.lock();
  if (l.was_poisoned()) return;
  const auto it = l->find(std::string(id));
  if (it == l->end() || it->second.manual || !it->second.reachable) return;
  it->second.reachable = false;
  reliability_add(m.reliability, Reliability::kPeerOfflineByDialFailures);
}

void mesh_dial_failed(MeshState& m, std::string_view id) {
  mesh_dial_failed_backoff(m, id);
  mesh_dial_release(m, id);
}

void mesh_backoff_clear(MeshState& m, std::string_view id) {
  auto l = m.dial_backoff.lock();
  if (!l.was_poisoned()) l->erase(std::string(id));
}

std::optional<Bytes> mesh_gap_fetch(MeshState& m, const MeshDialGet& dial_get, std::string_view name,
                                    std::optional<std::string_view> excluded, std::size_t count) {
  std::size_t tried = 0;
  for (const auto& peer : mesh_peer_address_table(m)) {
    if (tried >= count) break;
    if ((excluded && peer.id == *excluded) || !mesh_dial_allowed(m, peer.id)) continue;
    ++tried;
    bool answered = false;
    for (const auto& addr : peer.addrs) {
      auto got = dial_get(addr, peer.id, name);
      if (!got.ok()) continue;  // the next address may be the one it listens on
      answered = true;
      mesh_backoff_clear(m, peer.id);
      if (*got) return std::move(**got);
      break;  // it answered that it lacks the clip: its other addresses would say the same
    }
    if (!answered) mesh_dial_failed_backoff(m, peer.id);
  }
  return std::nullopt;
}

std::vector<std::string> mesh_hint_request_ids(MeshState& m, std::string_view asked) {
  auto journal = mesh_membership_handle(m);
  if (!journal) return {};
  const auto members = journal->member_ids();
  std::vector<std::string> out;
  auto l = m.peers.read();
  if (l.was_poisoned()) return out;
  for (const auto& id : members) {
    if (out.size() >= kHintIdsMax) break;
    if (id == asked) continue;
    const auto it = l->find(id);
    if (it == l->end() || mesh_peer_socket_addrs(it->second).empty()) out.push_back(id);
  }
  return out;
}

std::vector<AddrHint> mesh_hints_answer(MeshState& m, const std::vector<std::string>& requested,
                                        std::string_view asker) {
  auto journal = mesh_membership_handle(m);
  if (!journal) return {};
  const auto members = journal->member_ids();
  const auto is_member = [&](const std::string& id) { return std::binary_search(members.begin(), members.end(), id); };
  const auto now = m.clock.monotonic();
  std::vector<AddrHint> out;
  std::vector<std::string> answered;
  auto l = m.peers.read();
  if (l.was_poisoned()) return out;
  const std::size_t n = std::min(requested.size(), kHintIdsMax);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& id = requested[i];
    if (id == asker || !is_member(id) || std::find(answered.begin(), answered.end(), id) != answered.end()) continue;
    answered.push_back(id);
    const auto it = l->find(id);
    if (it == l->end() || !it->second.last_verified || it->second.id_mismatch) continue;
    const auto age = *it->second.last_verified < now
                         ? std::chrono::duration_cast<std::chrono::seconds>(now - *it->second.last_verified).count()
                         : 0;
    AddrHint hint{id, {}};
    for (const auto& a : mesh_peer_socket_addrs(it->second)) {
      if (hint.addrs.size() >= kHintAddrsMax) break;
      if (a.ip.scope != 0) continue;  // an interface of this host: no use to the asker
      hint.addrs.push_back({socket_address_text(a), static_cast<std::uint64_t>(age)});
    }
    if (!hint.addrs.empty()) out.push_back(std::move(hint));
  }
  return out;
}

std::size_t mesh_hints_apply(MeshState& m, const std::vector<AddrHint>& hints,
                             const std::vector<std::string>& requested) {
  auto journal = mesh_membership_handle(m);
  if (!journal) return 0;
  auto copy = journal->copy();
  if (!copy.ok()) return 0;
  std::size_t applied = 0;
  for (const auto& h : hints) {
    if (std::find(requested.begin(), requested.end(), h.id) == requested.end() || !journal->contains(h.id)) continue;
    std::vector<SocketAddress> addrs;
    for (const auto& a : h.addrs) {
      if (addrs.size() >= kHintAddrsMax) break;
      if (auto parsed = parse_peer_socket_address(a.a)) addrs.push_back(*parsed);
    }
    if (addrs.empty()) continue;
    std::string name;
    if (const auto it = copy->entries.find(h.id); it != copy->entries.end() && it->second.admission)
      name = it->second.admission->name;
    mesh_upsert_peer(m, h.id, name, addrs);
    ++applied;
  }
  return applied;
}

}  // namespace kst::mesh
