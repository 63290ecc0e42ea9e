// The peer table, the contact records and the trust test of the mesh state.

#include <algorithm>

#include "core/mesh/device_id.hpp"
#include "core/mesh/mesh_state.hpp"
#include "core/mesh/peer_name.hpp"

namespace kst::mesh {

double mesh_jitter_fraction(const MeshRandom& random) {
  std::array<std::uint8_t, 4> raw{};
  if (!random || !random(raw).ok()) return 0.0;
  const std::uint32_t v = (std::uint32_t{raw[0]} << 24) | (std::uint32_t{raw[1]} << 16) | (std::uint32_t{raw[2]} << 8) |
                          std::uint32_t{raw[3]};
  return static_cast<double>(v) / 4294967296.0;
}

std::chrono::nanoseconds mesh_jittered(std::chrono::nanoseconds base, const MeshRandom& random) {
  const double u = mesh_jitter_fraction(random);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(base.count()) * (1.0 - 0.25 * u)));
}

std::uint64_t mesh_age_secs(const MeshState& m, Instant then) {
  const auto now = m.clock.monotonic();
  if (then >= now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - then).count());
}

namespace {

// Moves the address to the front, without duplicates, keeping at most four.
void push_addr_front(std::vector<SocketAddress>& addrs, const SocketAddress& a) {
  std::erase(addrs, a);
  addrs.insert(addrs.begin(), a);
  if (addrs.size() > kPeerAddrsMax) addrs.resize(kPeerAddrsMax);
}

}  // namespace

Status mesh_peer_announce(MeshState& m, std::string_view id, std::string_view name) {
  KST_TRY_STATUS(peer_device_id_check(id));
  std::string clean = hello_name_clean(name);
  const auto now = m.clock.monotonic();
  auto l = m.peers.lock();
  if (l.was_poisoned()) return {};
  auto [it, created] = l->try_emplace(std::string(id));
  auto& p = it->second;
  // The dialer decides from none of the times an announcement renews; a new name is shown.
  if (!created && p.reachable && !p.id_mismatch && p.last_verified && p.name == clean) l.unchanged();
  p.name = std::move(clean);
  p.reachable = true;
  p.last_seen = now;
  p.last_verified = now;
  p.id_mismatch = false;
  return {};
}

void mesh_note_inbound(MeshState& m, std::string_view id, std::uint32_t version) {
  const auto now = m.clock.monotonic();
  auto l = m.contacts.lock();
  if (l.was_poisoned()) return;
  // Of a known contact the dialer reads only whether a dial of its own reached the peer; every
  // session the peer's sweeps open would otherwise wake it to find the same. A first contact, or
  // a peer now at another version, is news for what shows the peers.
  auto [it, created] = l->try_emplace(std::string(id));
  auto& c = it->second;
  if (!created && c.version == version) l.unchanged();
  c.version = version;
  c.last_inbound = now;
}

void mesh_record_manual_peer(MeshState& m, std::string_view id, std::string_view name, const SocketAddress& addr) {
  MeshPeer p;
  p.name = std::string(name);
  p.ips = {addr.ip};
  p.last_seen = p.last_verified = m.clock.monotonic();
  p.port = addr.port;
  p.reachable = true;
  p.manual = true;
  p.last_ip = addr.ip;
  auto l = m.peers.lock();
  if (l.was_poisoned()) return;
  (*l)[std::string(id)] = std::move(p);
}

void mesh_upsert_peer(MeshState& m, std::string_view id, std::string_view name,
                      const std::vector<SocketAddress>& addrs) {
  if (addrs.empty()) return;
  auto l = m.peers.lock();
  if (l.was_poisoned()) return;
  auto& p = (*l)[std::string(id)];
  if (p.name.empty()) p.name = std::string(name);
  if (p.port == 0) p.port = addrs.front().port;
  for (const auto& a : addrs) push_addr_front(p.addrs, a);
}

namespace {

bool peer_unproved(MeshState& m, const std::string& id, const MeshPeer& p) {
  return mesh_peer_announced_only(p) && !mesh_is_trusted(m, id);
}

// Room for one more entry made by an announcement: the oldest unproved one goes; false when
// every entry is proved (the announcement is then not kept).
bool peer_table_room(MeshState& m, std::map<std::string, MeshPeer>& peers) {
  if (peers.size() < kPeerTableMax) return true;
  auto oldest = peers.end();
  for (auto it = peers.begin(); it != peers.end(); ++it) {
    if (!peer_unproved(m, it->first, it->second)) continue;
    if (oldest == peers.end() || it->second.last_seen < oldest->second.last_seen) oldest = it;
  }
  if (oldest == peers.end()) return false;
  peers.erase(oldest);
  return true;
}

}  // namespace

void mesh_peer_discovered(MeshState& m, std::string_view id, std::string_view name, const std::vector<IpAddress>& ips,
                          std::uint16_t port) {
  bool changed = true;
  {
    auto l = m.peers.lock();
    if (l.was_poisoned()) return;
    if (!l->contains(std::string(id)) && !peer_table_room(m, *l)) return;
    auto [it, created] = l->try_emplace(std::string(id));
    auto& p = it->second;
    const auto last_ip = p.last_ip;
    if (!created) {
      const bool ips_differ =
          p.ips.size() != ips.size() || std::any_of(ips.begin(), ips.end(), [&](const IpAddress& ip) {
            return std::find(p.ips.begin(), p.ips.end(), ip) == p.ips.end();
          });
      changed = !p.reachable || p.port != port || ips_differ;
      if (p.last_ip && std::find(ips.begin(), ips.end(), *p.last_ip) == ips.end()) p.last_ip.reset();
    }
    // A repeated announcement renews the time seen, which the dialer does not decide from; a new
    // name is shown.
    if (!created && !changed && p.last_ip == last_ip && p.name == name) l.unchanged();
    p.name = std::string(name);
    p.ips = ips;
    p.port = port;
    p.last_seen = m.clock.monotonic();
    p.reachable = true;
  }
  if (changed) {
    if (auto l = m.dial_backoff.lock(); !l.was_poisoned()) l->erase(std::string(id));
  }
  if (auto l = m.joiner_hold.lock(); !l.was_poisoned()) l->erase(std::string(id));
  // New, back from offline, or at other addresses: the worker flushes what the peer lacks to them.
  if (changed && mesh_is_trusted(m, id)) {
    std::function<void(std::string)> sink;
    if (auto l = m.peer_online_sink.lock(); !l.was_poisoned()) sink = *l;
    if (sink) sink(std::string(id));
  }
}

Result<bool> mesh_move_address(MeshState& m, std::string_view dialed, std::string_view answering,
                               const SocketAddress& addr) {
  KST_TRY_STATUS(peer_device_id_check(answering));
  if (dialed == answering) return false;
  auto l = m.peers.lock();
  if (l.was_poisoned()) return false;
  auto [yit, created] = l->try_emplace(std::string(answering));
  if (created) yit->second.port = addr.port;
  push_addr_front(yit->second.addrs, addr);
  const auto xit = l->find(std::string(dialed));
  if (xit == l->end()) return false;
  auto& x = xit->second;
  const bool in_addrs = std::find(x.addrs.begin(), x.addrs.end(), addr) != x.addrs.end();
  const bool same_port = x.port == addr.port;
  const bool in_ips = same_port && std::find(x.ips.begin(), x.ips.end(), addr.ip) != x.ips.end();
  std::erase(x.addrs, addr);
  if (same_port) std::erase(x.ips, addr.ip);
  if (x.last_ip == addr.ip) x.last_ip.reset();
  x.id_mismatch = true;
  x.last_verified.reset();
  if (mesh_peer_socket_addrs(x).empty()) x.reachable = false;
  return in_addrs || in_ips;
}

void mesh_peer_gone(MeshState& m, std::string_view id) {
  auto l = m.peers.lock();
  if (l.was_poisoned()) return;
  const auto it = l->find(std::string(id));
  if (it == l->end() || it->second.manual || !it->second.reachable) return;
  it->second.reachable = false;
  reliability_add(m.reliability, Reliability::kPeerOfflineByGoodbye);
}

bool mesh_set_peer_device_key(MeshState& m, std::string_view id, const DeviceKey& key) {
  auto l = m.peers.lock();
  if (l.was_poisoned()) return false;
  const auto it = l->find(std::string(id));
  if (it == l->end() || it->second.device_key == key) return false;
  it->second.device_key = key;
  return true;
}

void mesh_note_verified(MeshState& m, std::string_view id, const SocketAddress& addr) {
  const auto now = m.clock.monotonic();
  {
    auto l = m.peers.lock();
    if (l.was_poisoned()) return;
    auto [it, created] = l->try_emplace(std::string(id));
    auto& p = it->second;
    const MeshPeer before = p;
    if (created || p.port == 0) p.port = addr.port;
    if (addr.port == p.port) {
      if (std::find(p.ips.begin(), p.ips.end(), addr.ip) == p.ips.end()) p.ips.push_back(addr.ip);
    } else {
      push_addr_front(p.addrs, addr);
    }
    p.reachable = true;
    p.last_seen = p.last_verified = now;
    p.id_mismatch = false;
    p.last_ip = addr.ip;
    // Each dial and sweep that reaches the peer again renews only its times.
    if (!created && before.reachable && !before.id_mismatch && before.last_verified && before.port == p.port &&
        before.ips == p.ips && before.addrs == p.addrs && before.last_ip == p.last_ip)
      l.unchanged();
  }
  if (auto l = m.contacts.lock(); !l.was_poisoned()) {
    auto& c = (*l)[std::string(id)];
    if (c.last_dial_ok) l.unchanged();  // the dialer reads only whether one ever did
    c.last_dial_ok = now;
  }
}

void mesh_note_dial_ok(MeshState& m, std::string_view id, const SocketAddress& addr) {
  mesh_backoff_clear(m, id);
  mesh_note_verified(m, id, addr);
}

std::shared_ptr<MembershipJournal> mesh_membership_handle(MeshState& m) {
  auto l = m.membership.read();
  if (l.was_poisoned()) return nullptr;
  return *l;
}

void mesh_attach_membership(MeshState& m, std::shared_ptr<MembershipJournal> journal) {
  if (journal) journal->changes().pass_on_to(m.peer_table_changed);
  auto l = m.membership.lock();
  if (l.was_poisoned()) return;
  *l = std::move(journal);
}

void mesh_set_trust(MeshState& m, std::string_view id, bool trusted) {
  bool untrusted = false;
  if (auto journal = mesh_membership_handle(m)) {
    if (trusted) {
      std::string name;
      if (auto p = mesh_peer_copy(m, id)) name = p->name;
      if (!journal->admit(id, name, std::nullopt).ok()) return;
    } else {
      if (!journal->remove(id).ok()) return;
      untrusted = true;
    }
  } else {
    auto l = m.trusted_ids.lock();
    if (l.was_poisoned()) return;
    if (trusted) {
      l->insert(std::string(id));
    } else {
      l->erase(std::string(id));
      untrusted = true;
    }
  }
  if (untrusted)
    if (auto keys = m.trusted_keys.lock(); !keys.was_poisoned()) keys->erase(std::string(id));
  if (untrusted)
    if (auto ledger = mesh_deletes_ledger(m)) ledger->clear_peer(id);
}

void mesh_set_trusted_key(MeshState& m, std::string_view id, const DeviceKey& key) {
  if (auto l = m.trusted_keys.lock(); !l.was_poisoned()) (*l)[std::string(id)] = key;
  mesh_set_trust(m, id, true);
}

KeyBinding mesh_key_binding(MeshState& m, std::string_view id, const std::optional<DeviceKey>& proved) {
  if (!mesh_is_trusted(m, id)) return KeyBinding::kNotMember;
  if (!proved) return KeyBinding::kNoKeyProved;
  std::optional<DeviceKey> recorded;
  if (auto journal = mesh_membership_handle(m)) {
    recorded = journal->member_key(id);
  } else if (auto l = m.trusted_keys.lock(); !l.was_poisoned()) {
    if (const auto it = l->find(std::string(id)); it != l->end()) recorded = it->second;
  }
  if (!recorded) return KeyBinding::kNoKeyOnRecord;
  // Both keys are public; a plain comparison leaks nothing.
  return *recorded == *proved ? KeyBinding::kBound : KeyBinding::kDifferentKey;
}

std::string_view key_binding_text(KeyBinding b) {
  switch (b) {
    case KeyBinding::kBound:
      return "";
    case KeyBinding::kNotMember:
      return "not a member";
    case KeyBinding::kNoKeyProved:
      return "it proved no device key";
    case KeyBinding::kNoKeyOnRecord:
      return "no device key is recorded for it";
    case KeyBinding::kDifferentKey:
      return "it proved a device key other than the one recorded for it";
  }
  return "";
}

bool mesh_is_trusted(MeshState& m, std::string_view id) {
  if (auto journal = mesh_membership_handle(m)) return journal->contains(id);
  auto l = m.trusted_ids.read();
  return !l.was_poisoned() && l->contains(std::string(id));
}

std::optional<MeshPeer> mesh_peer_copy(MeshState& m, std::string_view id) {
  auto l = m.peers.read();
  if (l.was_poisoned()) return std::nullopt;
  const auto it = l->find(std::string(id));
  if (it == l->end()) return std::nullopt;
  return it->second;
}

std::vector<SocketAddress> mesh_peer_socket_addrs(const MeshPeer& p) {
  std::vector<SocketAddress> out;
  if (p.port != 0) {
    // The address of the last verified contact first: it answered as this peer.
    if (p.last_ip && std::find(p.ips.begin(), p.ips.end(), *p.last_ip) != p.ips.end())
      out.push_back({*p.last_ip, p.port});
    for (const auto& ip : p.ips) {
      const SocketAddress a{ip, p.port};
      if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
  }
  for (const auto& a : p.addrs)
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  return out;
}

std::vector<PeerAddresses> mesh_peer_address_table(MeshState& m) {
  std::vector<PeerAddresses> out;
  auto l = m.peers.read();
  if (l.was_poisoned()) return out;
  for (const auto& [id, p] : *l) {
    if (id == m.self_id || !(p.reachable || !p.addrs.empty())) continue;
    auto addrs = mesh_peer_socket_addrs(p);
    if (addrs.empty() || !mesh_is_trusted(m, id)) continue;  // peers before the journal: the allowed order
    out.push_back({id, std::move(addrs)});
  }
  return out;
}

}  // namespace kst::mesh
