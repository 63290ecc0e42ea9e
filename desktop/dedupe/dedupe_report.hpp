#pragma once
// The duplicate finder's report and the history scan that builds it: every visible clip of
// history.db is read and opened, hashed for identical grouping and, for texts, offered to similar
// grouping; the groups become display cards.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/dedupe/dedupe_groups.hpp"
#include "core/history/clip_rows.hpp"
#include "core/json/codec_fwd.hpp"
#include "desktop/history/history_state.hpp"

namespace kst::desktop::dedupe {

// One clip as the window shows it.
struct DedupeCard {
  std::string key;                  // the clip's name
  std::optional<std::uint64_t> id;  // its history item id when it is in the recent-clips queue
  std::uint64_t ts = 0;
  std::string device;
  bool pinned = false;
  std::string mime;
  std::string preview;
  std::uint64_t len = 0;  // characters of a text, bytes otherwise
  friend bool operator==(const DedupeCard&, const DedupeCard&) = default;
};
json::RecordSpec kst_record(const DedupeCard*);

// A member of a similar group, with how it compares to the kept clip.
struct DedupeMember {
  std::string key;
  std::optional<std::uint64_t> id;
  std::uint64_t ts = 0;
  std::string device;
  bool pinned = false;
  std::string mime;
  std::string preview;
  std::uint64_t len = 0;
  std::uint8_t score = 0;
  std::string relation;  // "extends" or "similar"
  std::optional<std::string> diff_tail;
  friend bool operator==(const DedupeMember&, const DedupeMember&) = default;
};
json::RecordSpec kst_record(const DedupeMember*);

struct DedupeRemoval {
  DedupeCard keep;
  std::vector<DedupeCard> remove;
  friend bool operator==(const DedupeRemoval&, const DedupeRemoval&) = default;
};
json::RecordSpec kst_record(const DedupeRemoval*);

struct DedupeGroup {
  DedupeCard keep;
  std::vector<DedupeMember> others;
  friend bool operator==(const DedupeGroup&, const DedupeGroup&) = default;
};
json::RecordSpec kst_record(const DedupeGroup*);

struct DedupeReport {
  std::vector<DedupeRemoval> identical;
  std::uint64_t identical_more = 0;
  std::uint64_t identical_removable_total = 0;
  std::vector<std::string> identical_remove_keys;
  std::vector<DedupeGroup> similar;
  std::uint64_t similar_more = 0;
  std::uint64_t scanned = 0;
  std::uint64_t skipped_files = 0;
  std::uint64_t skipped_text = 0;
  bool truncated = false;
  std::uint64_t took_ms = 0;
  std::uint64_t load_ms = 0;
  std::uint64_t decode_ms = 0;
  std::uint64_t hash_ms = 0;
  friend bool operator==(const DedupeReport&, const DedupeReport&) = default;
};
json::RecordSpec kst_record(const DedupeReport*);

inline constexpr std::size_t kDedupeShownGroups = 200;
inline constexpr std::size_t kDedupePreviewChars = 140;
inline constexpr std::uint64_t kDedupeComparisonBudget = 10'000'000;
inline constexpr std::size_t kDedupeTextBytesPerClip = 65536;
inline constexpr std::uint64_t kDedupeTextBudget = 268435456;

// Called once per row visited: (rows visited including this one, rows in total).
using DedupeProgress = std::function<void(std::uint64_t, std::uint64_t)>;

// Rows newest first; `ids` maps a clip name to its history item id. Durations come from `clock`.
DedupeReport dedupe_scan_history(const std::vector<kst::history::ClipRow>& rows, kst::history::HistoryStore& store,
                                 history::ClipOpener& opener, const std::unordered_map<std::string, std::uint64_t>& ids,
                                 std::uint8_t threshold, const DedupeProgress& progress, const Clock& clock);

// Groups become cards: at most 200 of each kind shown, a group whose kept clip has no card left
// out (its place still used), and the keys to remove listed over every identical group.
void dedupe_report_assemble(DedupeReport& report, const std::vector<kst::dedupe::IdenticalGroup>& identical,
                            const kst::dedupe::SimilarScanResult& similar,
                            const std::unordered_map<std::string, DedupeCard>& cards);

}  // namespace kst::desktop::dedupe
