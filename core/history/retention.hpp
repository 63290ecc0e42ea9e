#pragma once
// The retention pass: keeps history.db within the user's limits (number of clips, byte budget,
// media age, text retention, sensitive lifetime) and retries the captures whose insert failed.
// Pinned clips are never removed. A sensitive clip is deleted only once a "localdel" marker keeps
// it from ever being stored here again; when that marker cannot be written the clip is hidden for
// the rest of the run instead.
//
// The pass reads the rows' facts once and then follows the store's own changes (retention_index),
// so a pass right after a capture costs what it removes, not a re-read of every row.

#include <cstdint>
#include <string>
#include <vector>

#include "core/history/history_db.hpp"

namespace kst::history {

// 0 switches a limit off.
struct HistoryLimits {
  std::uint64_t history_limit = 0;       // clips kept (pinned ones, and plain text while text never expires, uncounted)
  std::uint64_t media_budget_bytes = 0;  // over LENGTH(raw) of every clip
  std::uint64_t media_max_age_ms = 0;    // clips that are not text
  std::uint64_t text_max_age_ms = 0;     // 0: text is kept forever
  std::uint64_t sensitive_ttl_ms = 0;    // sensitive and local-only clips; 0: they follow text / media
  std::uint64_t current_ms = 0;
};

struct LimitsOutcome {
  std::vector<std::string> removed;            // removed or hidden
  std::vector<std::string> removed_sensitive;  // the sensitive ones, and expired pending captures
};

LimitsOutcome history_enforce_limits(HistoryStore& store, const HistoryLimits& limits);

}  // namespace kst::history
