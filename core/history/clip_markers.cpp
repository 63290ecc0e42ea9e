#include "core/history/clip_markers.hpp"

#include <limits>
#include <optional>

#include "core/history/withheld_names.hpp"
#include "core/json/codec.hpp"
#include "core/json/enum_word.hpp"

namespace kst::history {

namespace {

std::int64_t marker_time_bound(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(ms > kMax ? kMax : ms);
}

struct ExistingMarker {
  std::string kind;
  std::int64_t ts_ms = 0;
};

// No row and a failed read both count as no marker.
std::optional<ExistingMarker> marker_read(sqlite::Connection& db, std::string_view name) {
  auto st = db.prepare("SELECT kind, ts_ms FROM marker_events WHERE name = ?1");
  if (!st.ok() || !st->bind(1, name).ok()) return std::nullopt;
  auto row = st->step();
  if (!row.ok() || !*row) return std::nullopt;
  auto kind = st->column_text(0);
  auto ts = st->column_int(1);
  if (!kind.ok() || !ts.ok()) return std::nullopt;
  return ExistingMarker{std::move(*kind), *ts};
}

// The precedence table: "del" is final, "localdel" yields only to "del", the rest by newer time.
bool marker_replaces(const ExistingMarker& existing, std::string_view kind, std::int64_t ts_ms) {
  if (existing.kind == kMarkerDel) return false;
  if (kind == kMarkerDel) return true;
  if (existing.kind == kMarkerLocalDel) return false;
  return ts_ms > existing.ts_ms;
}

void marker_names_collect(sqlite::Connection& db, std::vector<std::string>& out) {
  auto st = db.prepare("SELECT name FROM marker_events WHERE kind IN ('del', ?1)");
  if (!st.ok() || !st->bind(1, kMarkerLocalDel).ok()) return;
  for (;;) {
    auto row = st->step();
    if (!row.ok() || !*row) break;
    if (auto n = st->column_text(0); n.ok()) out.push_back(std::move(*n));
  }
}

}  // namespace

bool marker_events_record(HistoryStore& store, std::string_view name, std::string_view kind, std::uint64_t ts_ms) {
  if (!json::enum_from_word<MarkerKind>(kind)) return false;
  const std::int64_t ts = marker_time_bound(ts_ms);
  if (auto existing = marker_read(store.db, name); existing && !marker_replaces(*existing, kind, ts)) return false;
  const bool followed = history_index_follows(store);
  if (auto st =
          store.db.prepare("INSERT INTO marker_events (name, kind, ts_ms) VALUES (?1, ?2, ?3)\n"
                           "             ON CONFLICT(name) DO UPDATE SET kind = excluded.kind, ts_ms = excluded.ts_ms");
      st.ok() && st->bind_all(name, kind, ts).ok()) {
    (void)st->run();
  }
  history_index_settle(store, followed, false);
  if (kind == kMarkerDel || kind == kMarkerLocalDel) store.file->withheld.add_deleted(name);
  return true;
}

std::vector<StoredMarker> marker_events_prune_and_list(HistoryStore& store, std::uint64_t now_ms) {
  const std::int64_t cutoff = marker_time_bound(now_ms > kMarkerKeepMs ? now_ms - kMarkerKeepMs : 0);
  const bool followed = history_index_follows(store);
  if (auto st = store.db.prepare("DELETE FROM marker_events WHERE ts_ms < ?1 AND kind != ?2");
      st.ok() && st->bind_all(cutoff, kMarkerLocalDel).ok()) {
    (void)st->run();
  }
  history_index_settle(store, followed, false);
  std::vector<StoredMarker> out;
  auto st = store.db.prepare(
      "SELECT name, kind, ts_ms FROM marker_events\n"
      "             WHERE ts_ms >= ?1 AND kind != 'localdel'");
  if (!st.ok() || !st->bind(1, cutoff).ok()) return out;
  for (;;) {
    auto row = st->step();
    if (!row.ok() || !*row) break;
    auto name = st->column_text(0);
    auto kind = st->column_text(1);
    auto ts = st->column_int(2);
    if (!name.ok() || !kind.ok() || !ts.ok()) continue;
    out.push_back(StoredMarker{std::move(*name), std::move(*kind), *ts < 0 ? 0 : static_cast<std::uint64_t>(*ts)});
  }
  return out;
}

void marker_events_cap_kind(HistoryStore& store) {
  auto count = store.db.query_int("SELECT COUNT(*) FROM marker_events WHERE kind = ?1", kMarkerLocalDel);
  if (!count.ok() || !*count || **count <= kLocalDelMarkerCap) return;
  const bool followed = history_index_follows(store);
  if (auto st = store.db.prepare("DELETE FROM marker_events WHERE kind = ?1 AND rowid NOT IN (\n"
                                 "                 SELECT rowid FROM marker_events WHERE kind = ?1\n"
                                 "                 ORDER BY ts_ms DESC LIMIT ?2\n"
                                 "             )");
      st.ok() && st->bind_all(kMarkerLocalDel, kLocalDelMarkerCap).ok()) {
    (void)st->run();
  }
  history_index_settle(store, followed, false);
}

void marker_names_into_deleted(sqlite::Connection& db, WithheldNames& withheld) {
  std::vector<std::string> names;
  marker_names_collect(db, names);
  auto set = withheld.deleted().lock();
  for (auto& n : names) set->insert(std::move(n));
}

void marker_events_deleted_names(HistoryStore& store) { marker_names_into_deleted(store.db, store.file->withheld); }

bool marker_events_has_localdel(HistoryStore& store, std::string_view name) {
  auto v = store.db.query_int("SELECT 1 FROM marker_events WHERE name = ?1 AND kind = ?2", name, kMarkerLocalDel);
  return v.ok() && v->has_value();
}

}  // namespace kst::history

namespace kst::history {

json::EnumSpec kst_enum(const MarkerKind*) {
  return json::enumeration("MarkerKind", kMarkerDel, kMarkerLocalDel, kMarkerPin, kMarkerUnpin);
}

}  // namespace kst::history
