#pragma once
// The statements that create history.db's tables, as the program has always written them (the
// file keeps their text: `.schema` shows it).

#include <string_view>

namespace kst::history {

inline constexpr std::string_view kClipsSchema = R"sql(CREATE TABLE IF NOT EXISTS clips (
                name TEXT PRIMARY KEY,
                ts   INTEGER NOT NULL,
                raw  BLOB NOT NULL
             );
             CREATE INDEX IF NOT EXISTS clips_ts ON clips(ts);)sql";

// The newest-first readers page by (ts, name): this index serves their order and their cursor
// without a sort, so a page costs its own rows only.
inline constexpr std::string_view kClipsOrderIndex = "CREATE INDEX IF NOT EXISTS clips_ts_name ON clips(ts, name)";
// The content-type back-fill of every open looks only at rows still without one.
inline constexpr std::string_view kClipsMimeUnsetIndex =
    "CREATE INDEX IF NOT EXISTS clips_mime_unset ON clips(name) WHERE mime IS NULL";

inline constexpr std::string_view kMarkerEventsSchema = R"sql(CREATE TABLE IF NOT EXISTS marker_events (
                name  TEXT NOT NULL PRIMARY KEY,
                kind  TEXT NOT NULL,
                ts_ms INTEGER NOT NULL
             );
             CREATE INDEX IF NOT EXISTS marker_events_kind_ts
                ON marker_events(kind, ts_ms);)sql";

inline constexpr std::string_view kPendingDeletesSchema = R"sql(CREATE TABLE IF NOT EXISTS pending_deletes (
                peer  TEXT NOT NULL,
                name  TEXT NOT NULL,
                ts_ms INTEGER NOT NULL,
                PRIMARY KEY (peer, name)
             );
             CREATE INDEX IF NOT EXISTS pending_deletes_peer ON pending_deletes(peer);)sql";

inline constexpr std::string_view kPeerStateSchema = R"sql(CREATE TABLE IF NOT EXISTS peer_state (
                peer    TEXT PRIMARY KEY,
                vv_json TEXT NOT NULL,
                seen_ms INTEGER NOT NULL
             );)sql";

}  // namespace kst::history
