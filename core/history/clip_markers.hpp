#pragma once
// Clip markers: per clip name, the last decisive event about it on this device (deleted
// everywhere, deleted here only, pinned, unpinned), kept in `marker_events` so it survives restarts
// and reaches peers that were away. "del" is final; "localdel" yields only to "del"; among the
// others the newer wins.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/history_db.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/sqlite/connection.hpp"

namespace kst::history {

inline constexpr std::string_view kMarkerDel = "del";
inline constexpr std::string_view kMarkerLocalDel = "localdel";
inline constexpr std::string_view kMarkerPin = "pin";
inline constexpr std::string_view kMarkerUnpin = "unpin";

// The four kinds as an enumeration over the same words (the word is what the table stores).
enum class MarkerKind : std::uint8_t { kDel, kLocalDel, kPin, kUnpin };
json::EnumSpec kst_enum(const MarkerKind*);
inline std::string_view pin_marker_kind(bool pinned) { return pinned ? kMarkerPin : kMarkerUnpin; }

// Markers older than this go at the sync loop's start ("localdel" ones stay).
inline constexpr std::uint64_t kMarkerKeepMs = 2'592'000'000;  // 30 days
inline constexpr std::int64_t kLocalDelMarkerCap = 100'000;

struct StoredMarker {
  std::string name;
  std::string kind;
  std::uint64_t ts_ms = 0;
  friend bool operator==(const StoredMarker&, const StoredMarker&) = default;
};

// Applies the precedence rules: false when the existing marker wins (or the kind is none of the
// four), true when the new one was written or its write attempted. A "del" or "localdel" joins
// the deleted names even when its write fails.
bool marker_events_record(HistoryStore& store, std::string_view name, std::string_view kind, std::uint64_t ts_ms);
// Deletes markers older than 30 days (not "localdel") and answers the rest that may leave the
// device (every kind but "localdel").
std::vector<StoredMarker> marker_events_prune_and_list(HistoryStore& store, std::uint64_t now_ms);
// Keeps the newest 100,000 "localdel" markers.
void marker_events_cap_kind(HistoryStore& store);
// Adds every name with a "del" or "localdel" marker to the deleted names.
void marker_events_deleted_names(HistoryStore& store);
bool marker_events_has_localdel(HistoryStore& store, std::string_view name);

// The same fill on a bare connection, for the opener.
void marker_names_into_deleted(sqlite::Connection& db, WithheldNames& withheld);

}  // namespace kst::history
