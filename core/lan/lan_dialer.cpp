#include "core/lan/lan_dialer.hpp"

namespace kst::lan {

bool mesh_peer_claim(mesh::MeshState& m, std::string_view id) {
  auto l = m.dial_claims.lock();
  if (l.was_poisoned()) return false;
  return l->insert(std::string(id)).second;
}

namespace {

template <typename Select>
std::size_t claimed_pass(mesh::MeshState& m, const Select& select, const DialRetryStart& start) {
  std::size_t started = 0;
  for (auto& peer : mesh::mesh_peer_address_table(m)) {
    auto due = select(peer.id, peer.addrs);
    if (due.empty() || !mesh_peer_claim(m, peer.id)) continue;
    const std::string id = peer.id;
    if (start(mesh::PeerAddresses{std::move(peer.id), std::move(due)}))
      ++started;
    else
      mesh::mesh_dial_release(m, id);
  }
  return started;
}

}  // namespace

bool lan_dialer_has_work(mesh::MeshState& m, std::string_view id) {
  if (mesh::mesh_pending_count(m, id) > 0) return true;
  auto l = m.contacts.lock();
  if (l.was_poisoned()) return true;  // a broken table leaves the dialer as it was
  const auto it = l->find(std::string(id));
  return it == l->end() || !it->second.last_dial_ok;
}

std::size_t lan_dialer_pass(mesh::MeshState& m, const DialSchedule& schedule, const DialRetryStart& start) {
  return claimed_pass(
      m,
      [&](std::string_view id, const auto& addrs) {
        return lan_dialer_has_work(m, id) ? schedule.due_of(addrs) : std::vector<mesh::SocketAddress>{};
      },
      start);
}

std::size_t lan_sweep_pass(mesh::MeshState& m, const DialSchedule& schedule, const DialRetryStart& start) {
  return claimed_pass(
      m, [&](std::string_view, const auto& addrs) { return schedule.not_backing_off(addrs); }, start);
}

void lan_dialer(const StopToken& stop, mesh::MeshState& m, const DialSchedule& schedule, const DialRetryStart& start) {
  while (stop.wait_for(kDialerPeriod)) (void)lan_dialer_pass(m, schedule, start);
}

void lan_periodic_sweep(const StopToken& stop, const mesh::MeshRandom& random, const std::function<void()>& sweep) {
  while (true) {
    const auto wait = backoff_with_jitter(kSweepPeriod, mesh::mesh_jitter_fraction(random));
    if (!stop.wait_for(wait)) return;
    sweep();
  }
}

}  // namespace kst::lan
