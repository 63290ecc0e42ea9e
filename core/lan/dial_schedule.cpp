#include "core/lan/dial_schedule.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kst::lan {

std::chrono::nanoseconds backoff_with_jitter(std::chrono::nanoseconds base, double jitter) {
  const double j = std::isnan(jitter) ? 0.0 : std::clamp(jitter, 0.0, 1.0);
  const double secs = std::chrono::duration<double>(base).count() * (1.0 - 0.25 * j);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(secs));
}

std::chrono::seconds address_backoff_base(std::uint32_t failures) {
  static constexpr std::chrono::seconds kSteps[] = {std::chrono::seconds(5), std::chrono::seconds(15),
                                                    std::chrono::seconds(60), std::chrono::seconds(300),
                                                    std::chrono::seconds(900)};
  const std::uint32_t i = failures <= 1 ? 0 : std::min<std::uint32_t>(failures - 1, 4);
  return kSteps[i];
}

std::pair<bool, std::array<std::uint8_t, 16>> DialSchedule::key_ip(const mesh::SocketAddress& a) {
  return {a.ip.v6, a.ip.bytes};
}

// One reading of the clock for both sides of the comparison: read twice, the order of the two
// reads is the compiler's, and an address whose time had come read as not due yet while its
// next try read as now, which the dialer's loop passed on without a pause.
mesh::Instant DialSchedule::next_try_at(const mesh::SocketAddress& a, mesh::Instant now) const {
  const auto it = entries_.find(key(a));
  if (it == entries_.end()) return now;
  return std::max({it->second.retry_at, it->second.hold_until, now});
}

bool DialSchedule::due(const mesh::SocketAddress& a) const {
  const auto now = clock_.monotonic();
  std::lock_guard l(m_);
  return next_try_at(a, now) <= now;
}

mesh::Instant DialSchedule::next_try(const mesh::SocketAddress& a) const {
  const auto now = clock_.monotonic();
  std::lock_guard l(m_);
  return next_try_at(a, now);
}

std::vector<mesh::SocketAddress> DialSchedule::due_of(const std::vector<mesh::SocketAddress>& addrs) const {
  const auto now = clock_.monotonic();
  std::lock_guard l(m_);
  std::vector<mesh::SocketAddress> out;
  for (const auto& a : addrs)
    if (next_try_at(a, now) <= now) out.push_back(a);
  return out;
}

std::vector<mesh::SocketAddress> DialSchedule::not_backing_off(const std::vector<mesh::SocketAddress>& addrs) const {
  const auto now = clock_.monotonic();
  std::lock_guard l(m_);
  std::vector<mesh::SocketAddress> out;
  for (const auto& a : addrs) {
    const auto it = entries_.find(key(a));
    if (it == entries_.end() || it->second.retry_at <= now) out.push_back(a);
  }
  return out;
}

void DialSchedule::failed(const mesh::SocketAddress& a) {
  const auto now = clock_.monotonic();
  std::lock_guard l(m_);
  // Announced addresses come from anyone on the network: the table forgets what is due again
  // rather than grow without bound.
  if (entries_.size() >= kEntriesMax)
    std::erase_if(entries_, [&](const auto& kv) { return kv.second.retry_at <= now && kv.second.hold_until <= now; });
  auto& e = entries_[key(a)];
  if (e.retry_at > now) return;  // failures inside a running back-off do not extend it
  if (e.failures < std::numeric_limits<std::uint32_t>::max()) ++e.failures;
  const auto delay = backoff_with_jitter(address_backoff_base(e.failures), mesh::mesh_jitter_fraction(random_));
  e.retry_at = now + std::chrono::duration_cast<mesh::Instant::duration>(delay);
}

void DialSchedule::reached(const mesh::SocketAddress& a) {
  const auto now = clock_.monotonic();
  std::lock_guard l(m_);
  entries_[key(a)] = Entry{{}, 0, now + kAddressHold};
}

std::uint32_t DialSchedule::failures(const mesh::SocketAddress& a) const {
  std::lock_guard l(m_);
  const auto it = entries_.find(key(a));
  return it == entries_.end() ? 0 : it->second.failures;
}

}  // namespace kst::lan
