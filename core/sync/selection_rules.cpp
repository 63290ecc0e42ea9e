/*
 * Sorts the names of a listing into clips and markers, and works out which clips some member still
 * lacks. The entry lists built from a listing can be narrowed in place by the pinned names, then
 * tested against the states that `recent_member_states` selects. Everything is computed from the
 * arguments, so results are only as fresh as the listing and index passed in.
 */
#include "core/sync/selection_rules.hpp"

#include <algorithm>

#include "core/format/clip_file.hpp"

namespace kst::sync {

bool is_marker_file(std::string_view name) {
  return name.size() >= 4 && (name.ends_with(".del") || name.ends_with(".pin"));
}

// The marker's four-byte suffix is cut off, so "a.pin" pins the name "a"; whether that clip is
// itself in the listing is not checked.
NameSet pinned_names_from_markers(const std::vector<std::string>& listing) {
  NameSet out;
  for (const auto& n : listing)
    if (n.size() > 3 && n.ends_with(".pin")) out.insert(n.substr(0, n.size() - 4));
  return out;
}

// Markers are dropped before the parse, so none becomes a clip entry whatever the parser accepts.
// Listing order is kept.
std::vector<ClipFileEntry> clip_files_with_seq(const std::vector<std::string>& listing) {
  std::vector<ClipFileEntry> out;
  for (const auto& n : listing) {
    if (is_marker_file(n)) continue;
    if (auto p = format::clip_file_name_parse(n)) out.push_back({p->created_at, n});
  }
  return out;
}

std::vector<ClipFileEntry> own_clip_files(const std::vector<std::string>& listing, std::string_view own_id) {
  std::vector<ClipFileEntry> out;
  for (const auto& n : listing) {
    if (is_marker_file(n)) continue;
    auto p = format::clip_file_name_parse(n);
    if (p && p->device_id == own_id) out.push_back({p->created_at, n});
  }
  return out;
}

void drop_pinned_candidates(std::vector<ClipFileEntry>& candidates, const NameSet& pinned) {
  if (pinned.empty()) return;
  std::erase_if(candidates, [&](const ClipFileEntry& e) { return pinned.contains(e.name); });
}

std::vector<std::string> own_clip_names(const std::vector<ClipFileEntry>& entries, std::string_view own_id) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    auto p = format::clip_file_name_parse(e.name);
    if (p && p->device_id == own_id) out.push_back(e.name);
  }
  return out;
}

// One member that wants a clip is enough to keep it, hence the early break. With no member states
// the result is empty: nobody holds any clip back.
NameSet clips_still_wanted(const std::vector<ClipFileEntry>& candidates, const ClipIndex& index, const NameSet& skip,
                           const std::vector<std::optional<store::VersionVector>>& member_states, std::uint64_t now_ms,
                           std::uint64_t age_limit_ms) {
  // Stands in for a member whose state is unknown, which is then judged as having no clips at all.
  static const store::VersionVector kNoClips;
  NameSet out;
  for (const auto& c : candidates) {
    std::optional<store::ClipOrigin> origin;
    if (auto it = index.find(c.name); it != index.end()) origin = it->second;
    for (const auto& state : member_states) {
      if (store::clip_wanted_by_peer(c.name, c.seq, origin, skip, state ? *state : kNoClips, now_ms, age_limit_ms)) {
        out.insert(c.name);
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> member_ids_except_self(const std::vector<std::string>& members, std::string_view own_id) {
  std::vector<std::string> out;
  for (const auto& m : members)
    if (m != own_id) out.push_back(m);
  return out;
}

std::vector<std::optional<store::VersionVector>> recent_member_states(
    const std::vector<std::string>& members, const std::map<std::string, StoredPeerState, std::less<>>& stored,
    const std::map<std::string, std::uint64_t>& book_evidence_ms, std::uint64_t now_ms, std::uint64_t age_limit_ms) {
  std::vector<std::optional<store::VersionVector>> out;
  for (const auto& id : members) {
    const auto st = stored.find(id);
    std::uint64_t last = st == stored.end() ? 0 : st->second.seen_ms;
    if (auto b = book_evidence_ms.find(id); b != book_evidence_ms.end()) last = std::max(last, b->second);
    // Zero means neither source ever saw the member; it gets no slot in the result.
    if (last == 0) continue;
    // A time ahead of this clock counts as age 0, where plain unsigned subtraction would wrap to a
    // huge age and drop the member: now 10,000 and last 12,000 gives 0. An age equal to the limit
    // still counts.
    const std::uint64_t age = now_ms > last ? now_ms - last : 0;
    if (age > age_limit_ms) continue;
    if (st != stored.end() && st->second.vv && !st->second.vv->empty())
      out.push_back(st->second.vv);
    else
      out.push_back(std::nullopt);
  }
  return out;
}

}  // namespace kst::sync
