#pragma once
// When the dialer and the sweep may try an address again. Back-off and holds are kept per
// address, not per peer: multicast DNS is unauthenticated, so anyone can announce a trusted id at
// an address that never answers; that address backs off on its own while the peer's real one
// keeps being dialled. A peer is due when one of its addresses is.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "core/base/clock.hpp"
#include "core/mesh/mesh_state.hpp"

namespace kst::lan {

// base x (1 - 0.25 j), j clamped to [0, 1]; a j that is not a number counts as 0.
std::chrono::nanoseconds backoff_with_jitter(std::chrono::nanoseconds base, double jitter);

// 5, 15, 60, 300 s, then 900 s, by the count of failed attempts (1 and less: 5 s).
std::chrono::seconds address_backoff_base(std::uint32_t failures);
// How long the dialer leaves an address alone after a completed session.
inline constexpr std::chrono::seconds kAddressHold{5};

class DialSchedule {
 public:
  DialSchedule(const Clock& clock, mesh::MeshRandom random) : clock_(clock), random_(std::move(random)) {}

  // Neither backing off nor held.
  bool due(const mesh::SocketAddress& a) const;
  // The addresses of `addrs` that are due, in their order.
  std::vector<mesh::SocketAddress> due_of(const std::vector<mesh::SocketAddress>& addrs) const;
  // The addresses of `addrs` not backing off, in their order: a hold after a success does not
  // keep a sweep away.
  std::vector<mesh::SocketAddress> not_backing_off(const std::vector<mesh::SocketAddress>& addrs) const;
  // An attempt at `a` reached nobody. Inside a running back-off nothing changes; otherwise the
  // failure count grows (saturating) and the next try waits its jittered base.
  void failed(const mesh::SocketAddress& a);
  // A session completed at `a`: its back-off ends, and the dialer leaves it alone for 5 s.
  void reached(const mesh::SocketAddress& a);
  std::uint32_t failures(const mesh::SocketAddress& a) const;
  // When `a` is next due (now when it is).
  mesh::Instant next_try(const mesh::SocketAddress& a) const;

 private:
  static constexpr std::size_t kEntriesMax = 1024;
  struct Entry {
    mesh::Instant retry_at{};
    std::uint32_t failures = 0;
    mesh::Instant hold_until{};
  };
  static std::pair<bool, std::array<std::uint8_t, 16>> key_ip(const mesh::SocketAddress& a);
  using Key = std::pair<std::pair<bool, std::array<std::uint8_t, 16>>, std::uint16_t>;
  static Key key(const mesh::SocketAddress& a) { return {key_ip(a), a.port}; }
  // When `a` is next due, no earlier than `now` (m_ held): the one rule of due() and next_try().
  mesh::Instant next_try_at(const mesh::SocketAddress& a, mesh::Instant now) const;

  const Clock& clock_;
  mesh::MeshRandom random_;
  mutable std::mutex m_;
  std::map<Key, Entry> entries_;
};

}  // namespace kst::lan
