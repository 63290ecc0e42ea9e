#pragma once
// Which names of a sync-location listing the loop acts on: clip files and whose they are, pinned
// clips, clips a member still lacks, and whose sync state counts when pruning.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/version_vector.hpp"

namespace kst::sync {

// Members not seen for longer than this do not hold back the prune.
inline constexpr std::uint64_t kMemberStateMaxAgeMs = 7'776'000'000;  // 90 days

struct ClipFileEntry {
  std::uint64_t seq = 0;  // the name's leading number: its capture time in ms
  std::string name;
  friend bool operator==(const ClipFileEntry&, const ClipFileEntry&) = default;
};

using NameSet = std::set<std::string, std::less<>>;

// At least 4 bytes, ending ".del" or ".pin".
bool is_marker_file(std::string_view name);
NameSet pinned_names_from_markers(const std::vector<std::string>& listing);
std::vector<ClipFileEntry> clip_files_with_seq(const std::vector<std::string>& listing);
std::vector<ClipFileEntry> own_clip_files(const std::vector<std::string>& listing, std::string_view own_id);
void drop_pinned_candidates(std::vector<ClipFileEntry>& candidates, const NameSet& pinned);
std::vector<std::string> own_clip_names(const std::vector<ClipFileEntry>& entries, std::string_view own_id);

// The clip index the engine keeps: clip name -> (device id, sequence).
using ClipIndex = std::map<std::string, store::ClipOrigin, std::less<>>;
NameSet clips_still_wanted(const std::vector<ClipFileEntry>& candidates, const ClipIndex& index, const NameSet& skip,
                           const std::vector<std::optional<store::VersionVector>>& member_states, std::uint64_t now_ms,
                           std::uint64_t age_limit_ms);

std::vector<std::string> member_ids_except_self(const std::vector<std::string>& members, std::string_view own_id);

// What history.db keeps of a member (its `peer_state` row).
struct StoredPeerState {
  std::uint64_t seen_ms = 0;
  std::optional<store::VersionVector> vv;
};
// The members seen within the age limit, each with its stored vector (none when empty or absent).
// `book_evidence_ms` is the peer book's last evidence per device, in milliseconds.
std::vector<std::optional<store::VersionVector>> recent_member_states(
    const std::vector<std::string>& members, const std::map<std::string, StoredPeerState, std::less<>>& stored,
    const std::map<std::string, std::uint64_t>& book_evidence_ms, std::uint64_t now_ms, std::uint64_t age_limit_ms);

}  // namespace kst::sync
