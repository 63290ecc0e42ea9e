#include "core/lan/lan_dialer.hpp"

#include <algorithm>

#include "core/base/log.hpp"

namespace kst::lan {

bool mesh_peer_claim(mesh::MeshState& m, std::string_view id) {
  // A claim another worker holds is looked at without the writer's lock, which would ring the
  // peer-table bell for a change that did not happen.
  if (auto held = m.dial_claims.read(); held.was_poisoned() || held->contains(std::string(id))) return false;
  auto l = m.dial_claims.lock();
  if (l.was_poisoned()) return false;
  const bool taken = l->insert(std::string(id)).second;
  if (!taken) l.unchanged();
  return taken;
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
  auto l = m.contacts.read();
  if (l.was_poisoned()) return true;  // a broken table leaves the dialer as it was
  const auto it = l->find(std::string(id));
  return it == l->end() || !it->second.last_dial_ok;
}

std::size_t lan_dialer_pass(mesh::MeshState& m, const DialSchedule& schedule, const DialRetryStart& start) {
  return claimed_pass(
      m,
      [&](std::string_view id, const auto& addrs) {
        // A peer whose pushes fail answers its dials all the same (which reach its address again):
        // only its own back-off keeps the dialer from pushing the clip again every few seconds.
        return lan_dialer_has_work(m, id) && !mesh::mesh_dial_backoff_until(m, id) ? schedule.due_of(addrs)
                                                                                   : std::vector<mesh::SocketAddress>{};
      },
      start);
}

std::size_t lan_sweep_pass(mesh::MeshState& m, const DialSchedule& schedule, const DialRetryStart& start,
                           const std::function<bool(std::string_view id)>& wanted) {
  return claimed_pass(
      m,
      [&](std::string_view id, const auto& addrs) {
        return !wanted || wanted(id) ? schedule.not_backing_off(addrs) : std::vector<mesh::SocketAddress>{};
      },
      start);
}

std::chrono::seconds lan_catch_up_interval(mesh::MeshState& m, std::string_view id) {
  const auto now = m.clock.monotonic();
  auto l = m.last_exchange.lock();
  if (l.was_poisoned()) return kSweepPeriod;
  // A peer met without an exchange yet is quiet from then on.
  const auto [it, met] = l->try_emplace(std::string(id), now);
  if (met) return kSweepPeriod;
  const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - it->second);
  return std::clamp(quiet, std::chrono::seconds(kSweepPeriod), std::chrono::seconds(kQuietCatchUpMax));
}

void lan_caught_up(mesh::MeshState& m, std::string_view id) {
  const auto next = m.clock.monotonic() + std::chrono::duration_cast<mesh::Instant::duration>(
                                              mesh::mesh_jittered(lan_catch_up_interval(m, id), m.random));
  auto l = m.catch_up_due.lock();
  if (!l.was_poisoned()) l->insert_or_assign(std::string(id), next);
}

void lan_exchanged(mesh::MeshState& m, std::string_view id) {
  const auto now = m.clock.monotonic();
  if (auto l = m.last_exchange.lock(); !l.was_poisoned()) l->insert_or_assign(std::string(id), now);
  // A catch-up already set far out for a quiet pair comes back within a sweep's interval.
  const auto soon = now + std::chrono::duration_cast<mesh::Instant::duration>(std::chrono::seconds(kSweepPeriod));
  auto l = m.catch_up_due.lock();
  if (l.was_poisoned()) return;
  if (const auto it = l->find(std::string(id)); it != l->end() && it->second > soon) it->second = soon;
}

bool lan_catch_up_due(mesh::MeshState& m, std::string_view id) {
  auto l = m.catch_up_due.read();
  if (l.was_poisoned()) return true;  // a broken table leaves the sweep as it was: every peer, every time
  const auto it = l->find(std::string(id));
  return it == l->end() || it->second <= m.clock.monotonic();
}

std::optional<mesh::Instant> lan_next_catch_up(mesh::MeshState& m) {
  const auto now = m.clock.monotonic();
  std::optional<mesh::Instant> next;
  auto l = m.catch_up_due.read();
  if (l.was_poisoned()) return next;
  for (const auto& peer : mesh::mesh_peer_address_table(m)) {
    const auto it = l->find(peer.id);
    // One already due waits for the periodic sweep: it is backing off or its worker still runs.
    if (it == l->end() || it->second <= now) continue;
    if (!next || it->second < *next) next = it->second;
  }
  return next;
}

std::optional<mesh::Instant> lan_dialer_next_due(mesh::MeshState& m, const DialSchedule& schedule) {
  std::optional<mesh::Instant> next;
  for (const auto& peer : mesh::mesh_peer_address_table(m)) {
    if (!lan_dialer_has_work(m, peer.id)) continue;
    // A held claim is given back through the table, which rings; a broken claim set starts nothing.
    if (auto claims = m.dial_claims.read(); claims.was_poisoned() || claims->contains(peer.id)) continue;
    const auto held = mesh::mesh_dial_backoff_until(m, peer.id);
    for (const auto& a : peer.addrs) {
      const auto at = held ? std::max(*held, schedule.next_try(a)) : schedule.next_try(a);
      if (!next || at < *next) next = at;
    }
  }
  return next;
}

std::size_t lan_dialer(const StopToken& stop, mesh::MeshState& m, const DialSchedule& schedule,
                       const DialRetryStart& start) {
  ChangeBell& changed = *m.peer_table_changed;
  const StopWake wake(&stop, [&changed] { changed.ring(); });
  std::size_t passes = 0;
  while (!stop.stop_requested()) {
    const std::uint64_t before = changed.load();
    // At each power of two: a dialer that spins shows in the log within seconds, an idle one
    // writes a few lines a day.
    ++passes;
    if ((passes & (passes - 1)) == 0) log_at(LogLevel::kDebug, "lan", fmt::format("lan: dialer passes: {}", passes));
    (void)lan_dialer_pass(m, schedule, start);
    auto next = lan_dialer_next_due(m, schedule);
    std::uint64_t seen = before;
    if (const std::uint64_t after = changed.load(); after != before) {
      // The pass rang the bell itself (the claims it took or gave back), or a change came while it
      // ran: look again after one period rather than at once, so a worker that cannot start is
      // retried at that pace instead of in a spin, and a change made during the pass waits no longer.
      seen = after;
      next = m.clock.monotonic() + kDialerPeriod;
    }
    if (stop.stop_requested()) break;
    if (!next) {
      (void)changed.wait_past(seen);
    } else if (const auto left = *next - m.clock.monotonic(); left > mesh::Instant::duration::zero()) {
      (void)changed.wait_past_for(seen, left);
    }
  }
  return passes;
}

void lan_periodic_sweep(const StopToken& stop, mesh::MeshState& m, const std::function<void(bool periodic)>& sweep) {
  const auto jittered = [&m] {
    return std::chrono::duration_cast<mesh::Instant::duration>(
        backoff_with_jitter(kSweepPeriod, mesh::mesh_jitter_fraction(m.random)));
  };
  auto periodic_at = m.clock.monotonic() + jittered();
  while (true) {
    auto at = periodic_at;
    if (const auto due = lan_next_catch_up(m); due && *due < at) at = *due;
    if (!stop.wait_for(std::max(at - m.clock.monotonic(), mesh::Instant::duration::zero()))) return;
    const bool periodic = m.clock.monotonic() >= periodic_at;
    if (periodic) periodic_at = m.clock.monotonic() + jittered();
    sweep(periodic);
  }
}

}  // namespace kst::lan
