/*
 * Sightings enter a table under a lock and leave it as rows for the approver's list. Old entries
 * are dropped only when rows are read, so between reads the size cap alone bounds the table.
 */
#include "desktop/pairing/relayed_sightings.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/log.hpp"
#include "core/base/text.hpp"

namespace kst::desktop::pairing {

void RelayedSightings::record(kst::mesh::JoinerSeen seen) {
  log_at(LogLevel::kInfo, "pair",
         fmt::format("pair: joiner {} seen by {}", log_outside(seen.name), log_outside(seen.seen_by)));
  const auto now = clock_.monotonic();
  {
    std::lock_guard lock(m_);
    // Built before `seen` is moved from below. A repeat of the same pair replaces its entry and
    // restarts its minute; sightings without a fingerprint from one device share a single entry.
    auto key = std::make_pair(seen.seen_by, seen.fingerprint);
    table_[std::move(key)] = Entry{std::move(seen), now};
    while (table_.size() > kRelayedSightingsMax) {
      const auto oldest = std::min_element(table_.begin(), table_.end(), [](const auto& a, const auto& b) {
        return a.second.arrived < b.second.arrived;
      });
      table_.erase(oldest);
    }
  }
  // Rung after the lock is released, so a woken reader can call `rows` without waiting on this
  // call.
  changes_.ring();
}

std::vector<NearbyJoiner> RelayedSightings::rows(const std::function<std::string(std::string_view id)>& via_name) {
  std::vector<kst::mesh::JoinerSeen> kept;
  {
    // Read before locking, so an entry recorded meanwhile may be newer; its negative age keeps it.
    const auto now = clock_.monotonic();
    std::lock_guard lock(m_);
    std::erase_if(table_, [&](const auto& kv) { return now - kv.second.arrived >= kRelayedSightingLife; });
    for (const auto& [key, entry] : table_) kept.push_back(entry.seen);
  }
  // The relaying device's name is looked up outside the lock: it asks the running mesh.
  std::vector<NearbyJoiner> out;
  for (auto& seen : kept) {
    NearbyJoiner row;
    row.hosts = std::move(seen.hosts);
    row.port = seen.port;
    row.name = std::move(seen.name);
    row.pv = seen.pv;
    row.source = JoinerSource::kVia;
    if (!seen.fingerprint.empty()) row.fingerprint = std::move(seen.fingerprint);
    std::string via = via_name ? via_name(seen.seen_by) : std::string();
    row.via = via.empty() ? seen.seen_by : std::move(via);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace kst::desktop::pairing
