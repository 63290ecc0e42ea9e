/*
 * Turns mDNS events into peer records and builds the TXT properties this device announces. A
 * resolved service has its id checked, its name cleaned and its addresses parsed, then goes into
 * the bounded sighting table and on to the mesh state; a removal reaches the mesh state by its
 * instance label. Both paths end with the optional changed callback.
 */
#include "core/lan/discovery.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/mesh/device_id.hpp"
#include "core/mesh/peer_name.hpp"

namespace kst::lan {

namespace {

std::optional<std::string> txt_find(const TxtProperties& txt, std::string_view key) {
  for (const auto& [k, v] : txt)
    if (k == key) return v;
  return std::nullopt;
}

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Drops control characters, then limits the length, so removed bytes don't count towards
// kTxtValueMaxBytes.
std::string mdns_txt_value_clean(std::string_view text) {
  // U+0000..U+001F and U+007F are single bytes; U+0080..U+009F are C2 80..C2 9F.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  if (out.size() <= kTxtValueMaxBytes) return out;
  // out[cut] is the first byte that would be lost. While it is a continuation byte the cut would
  // split a character, so it moves back to that character's first byte, and the result may be a
  // few bytes under the limit.
  std::size_t cut = kTxtValueMaxBytes;
  while (cut > 0 && utf8_continuation(out[cut])) --cut;
  out.resize(cut);
  return out;
}

TxtProperties mesh_service_txt(std::string_view own_id, std::string_view display_name) {
  return {{"id", std::string(own_id)}, {"name", mdns_txt_value_clean(display_name)}, {"v", "1"}};
}

// Takes one leading plus sign and one to five digits: "+8080" gives 8080, while "+", "80a" and
// "65536" give none. Five digits reach at most 99999, so the sum can't overflow before the range
// check.
std::optional<std::uint16_t> lan_mdns_ctl_parse(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n > 65'535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

std::vector<mesh::IpAddress> lan_mdns_resolved_to_peer(std::vector<mesh::IpAddress> ips) {
  // std::unique removes only adjacent duplicates, so the sort must come first.
  std::stable_sort(ips.begin(), ips.end());
  ips.erase(std::unique(ips.begin(), ips.end()), ips.end());
  return ips;
}

// Without a dot, find returns npos and the whole name is the label.
std::string_view mdns_instance_label(std::string_view full_name) { return full_name.substr(0, full_name.find('.')); }

void lan_discovery_resolved(DiscoveryContext& ctx, const ResolvedService& s) {
  const auto id = txt_find(s.txt, "id");
  // Unusable, not an id at all, or this device's own announcement: no trace.
  if (!id || id->empty() || *id == ctx.own_id || !mesh::is_peer_device_id(*id)) return;
  const std::string name = mesh::hello_name_clean(txt_find(s.txt, "name").value_or(""));
  std::vector<mesh::IpAddress> ips;
  for (const auto& a : s.addresses)
    if (auto ip = mesh::parse_ip_address(a)) ips.push_back(*ip);
  ips = lan_mdns_resolved_to_peer(std::move(ips));
  std::optional<std::uint16_t> ctl;
  if (const auto c = txt_find(s.txt, "ctl")) ctl = lan_mdns_ctl_parse(*c);
  log_line(fmt::format("lan: discovered peer {} ({}) on port {}", log_outside(*id), log_outside(name), s.port));
  // Anyone can announce any number of ids: a full table gives up a non-member's sighting, and
  // keeps the members' (trust is looked up with the table's lock let go).
  std::vector<std::string> held;
  // The names are copied under the lock, which is released at the end of this statement, before
  // trust is looked up.
  if (auto l = ctx.sightings.lock(); !l.was_poisoned() && !l->contains(*id) && l->size() >= kDiscoverySightingsMax)
    for (const auto& [k, v] : *l) held.push_back(k);
  std::optional<std::string> evict;
  for (const auto& k : held)
    if (!mesh::mesh_is_trusted(ctx.state, k)) {
      evict = k;
      break;
    }
  if (auto l = ctx.sightings.lock(); !l.was_poisoned()) {
    if (evict) l->erase(*evict);
    // The table may have changed between the two locks, so room is checked again. When it is full
    // of members, a new id is not recorded here, yet the mesh state still hears of the peer below.
    if (l->contains(*id) || l->size() < kDiscoverySightingsMax) (*l)[*id] = LanSighting{name, ips, s.port, ctl};
  }
  if (ctx.touch) ctx.touch(*id);
  mesh::mesh_peer_discovered(ctx.state, *id, name, ips, s.port);
  if (ctx.changed) ctx.changed();
}

void lan_discovery_removed(DiscoveryContext& ctx, std::string_view full_name) {
  const std::string label(mdns_instance_label(full_name));
  mesh::mesh_peer_gone(ctx.state, label);
  log_line(fmt::format("lan: peer {} went offline", log_outside(label)));
  if (ctx.changed) ctx.changed();
}

}  // namespace kst::lan
