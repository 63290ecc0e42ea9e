/*
 * Turns one pass's list of heard joiners into mesh sightings and user notifications. The two steps
 * keep separate memories: relaying remembers a time per fingerprint, announcing remembers full
 * names and the time of the last notice. A joiner held back by a pause is not recorded, so a later
 * pass tries it again.
 */
#include "desktop/pairing/pair_watch.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include "core/base/log.hpp"
#include "desktop/pairing/pair_names.hpp"

namespace kst::desktop::pairing {

namespace {

bool is_ip(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// "ab12._x._tcp.local" gives "ab12"; a name without a dot comes back whole, and one that starts
// with a dot gives an empty label.
std::string first_label(std::string_view full_name) { return std::string(full_name.substr(0, full_name.find('.'))); }

}  // namespace

std::string join_notice_body(std::string_view announced_name) {
  return pair_device_name_clean(announced_name, "A nearby device") +
         " is asking to be added. Open Kestralon to show it a code.";
}

void PairWatch::relay(const std::vector<WatchedJoiner>& joiners, std::string_view own_id) {
  const auto now = clock_.monotonic();
  // This only bounds the map: an entry 40 s old has long passed the 10 s repeat limit, so dropping
  // it changes no relay decision.
  std::erase_if(relayed_, [&](const auto& kv) { return now - kv.second >= kSightingRelayForget; });
  for (const auto& j : joiners) {
    const std::string fingerprint = first_label(j.full_name);
    if (fingerprint.empty()) continue;
    if (auto it = relayed_.find(fingerprint); it != relayed_.end() && now - it->second < kSightingRelayRepeat) continue;
    kst::mesh::JoinerSeen seen;
    for (const auto& h : j.row.hosts)
      if (is_ip(h)) seen.hosts.push_back(h);
    if (seen.hosts.empty() || j.row.port == 0) continue;
    seen.name = j.row.name;
    seen.fingerprint = fingerprint;
    seen.port = j.row.port;
    seen.pv = j.row.pv.value_or(3);
    seen.seen_by = std::string(own_id);
    const std::int64_t wall = clock_.wall_ms();
    // The field is unsigned, so a clock before the epoch is sent as 0 instead of wrapping to a
    // huge value.
    seen.seen_ms = wall > 0 ? static_cast<std::uint64_t>(wall) : 0;
    const auto peers = relay_ ? relay_(seen) : std::nullopt;
    if (!peers) return;  // no mesh runs: nothing more to relay this pass
    // Stamped even when the relay reports 0 peers; only a missing mesh leaves the joiner due at
    // the next pass.
    relayed_[fingerprint] = now;
    log_at(LogLevel::kInfo, "pair", fmt::format("pair: sighting shared with {} peers", *peers));
  }
}

void PairWatch::announce(const std::vector<WatchedJoiner>& joiners, bool screen_open) {
  if (screen_open) {
    for (const auto& j : joiners) announced_.insert(j.full_name);
    return;
  }
  for (const auto& j : joiners) {
    const auto now = clock_.monotonic();
    if (announced_.size() >= kJoinNoticesMax || announced_.count(j.full_name)) continue;
    // The age is rounded down to whole seconds: 14.9 s counts as 14 and stays quiet, 15.0 s lets
    // the notice through.
    if (last_notice_ && std::chrono::floor<std::chrono::seconds>(now - *last_notice_) <= kJoinNoticeQuiet) continue;
    announced_.insert(j.full_name);
    last_notice_ = now;
    // With notifications off nothing shows, yet the joiner counts as told.
    if (notify_) notify_(kJoinNoticeTitle, join_notice_body(j.name_sent));
  }
}

}  // namespace kst::desktop::pairing
