#include "core/history/clip_rows.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <set>
#include <unordered_map>

#include "core/base/log.hpp"
#include "core/base/memory_give_back.hpp"
#include "core/format/clip_file.hpp"
#include "core/format/clip_payload.hpp"
#include "core/history/clip_markers.hpp"
#include "core/history/history_connection.hpp"
#include "core/sqlite/sqlite_error.hpp"

namespace kst::history {

namespace {

bool clip_row_served(WithheldNames& withheld, std::string_view name, ClipAudience audience) {
  return audience == ClipAudience::kOtherDevices ? !withheld.is_withheld(name) : !withheld.is_deleted(name);
}

// Every row of a prepared and bound ClipRow statement that reads; a failing step ends the list.
std::vector<ClipRow> clip_rows_collect(WithheldNames& withheld, sqlite::Statement& st, ClipAudience audience) {
  std::vector<ClipRow> out;
  for (;;) {
    auto row = st.step();
    if (!row.ok() || !*row) break;
    auto r = history_row_read(st);
    if (r.ok() && clip_row_served(withheld, r->name, audience)) out.push_back(std::move(*r));
  }
  return out;
}

constexpr std::string_view kListFirstPageSql =
    "SELECT name, ts, pinned, saved_path, mime FROM clips\n"
    "WHERE NOT EXISTS (SELECT 1 FROM marker_events m WHERE m.name = clips.name AND m.kind = 'del')\n"
    "ORDER BY ts DESC, name DESC LIMIT ?1";
constexpr std::string_view kListNextPageSql =
    "SELECT name, ts, pinned, saved_path, mime FROM clips\n"
    "WHERE (ts < ?1 OR (ts = ?1 AND name < ?2)) AND NOT EXISTS (SELECT 1 FROM marker_events m WHERE m.name = "
    "clips.name AND m.kind = 'del')\n"
    "ORDER BY ts DESC, name DESC LIMIT ?3";

}  // namespace

// ---- helpers ----

Result<ClipRow> history_row_read(const sqlite::Statement& st) {
  ClipRow r;
  KST_TRY(r.name, st.column_text(0));
  KST_TRY(const std::int64_t ts, st.column_int(1));
  r.ts = ts < 0 ? 0 : static_cast<std::uint64_t>(ts);
  KST_TRY(const std::int64_t pinned, st.column_int(2));
  r.pinned = pinned != 0;
  KST_TRY(r.saved_path, st.column_opt_text(3));
  KST_TRY(r.mime, st.column_opt_text(4));
  return r;
}

std::optional<std::string> history_clip_header(ByteView raw) {
  auto parsed = format::clip_file_parse_header(raw);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed->header.content_type);
}

// ---- writing ----

void history_insert_clip(HistoryStore& store, std::string_view name, std::int64_t ts, ByteView raw, bool sensitive,
                         bool local_only) {
  if (marker_events_has_localdel(store, name)) return;
  const std::optional<std::string> mime = history_clip_header(raw);
  const bool followed = history_index_follows(store);
  Result<std::int64_t> inserted = std::int64_t{0};
  {
    auto st = store.db.prepare(
        "INSERT OR IGNORE INTO clips (name, ts, raw, mime, sensitive, local_only)\n"
        "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!st.ok()) {
      inserted = std::move(st).error();
    } else if (Status b = st->bind_all(name, ts, raw, mime, sensitive, local_only); !b.ok()) {
      inserted = std::move(b).error();
    } else {
      inserted = st->run();
    }
  }
  // A large clip's pages filled the connection's cache, which would keep them (2 MB or so) until
  // the program ends; the next read of them comes from the disk's cache.
  if (raw.size() >= kGiveBackAfterBytes) (void)sqlite3_db_release_memory(store.db.handle());
  if (inserted.ok()) {
    const bool added = *inserted > 0;
    if (added && followed) {
      store.index.put(
          std::string(name),
          RowFacts{ts, raw.size(), false, mime && format::clip_content_is_text(format::clip_content_kind(*mime)),
                   sensitive || local_only});
    }
    history_index_settle(store, followed, added);
    if (added && local_only) store.file->withheld.add_local_only(name);
    return;
  }
  history_index_settle(store, followed, false);
  if (!sensitive && !local_only) return;
  log_fmt("error: storing a sensitive clip in history failed, will retry: {}",
          sqlite::sqlite_message(inserted.error()));
  if (local_only) store.file->withheld.add_local_only(name);
  auto pending = store.pending->lock();
  pending->push_back(PendingClip{std::string(name), Bytes(raw.begin(), raw.end()), ts, sensitive, local_only});
}

void history_set_saved_path(HistoryStore& store, std::string_view name, std::string_view path) {
  const bool followed = history_index_follows(store);
  if (auto st = store.db.prepare("UPDATE clips SET saved_path = ?2 WHERE name = ?1"); st.ok()) {
    if (st->bind_all(name, path).ok()) (void)st->run();
  }
  history_index_settle(store, followed, false);
}

void history_set_pinned(HistoryStore& store, std::string_view name, bool pinned) {
  const bool followed = history_index_follows(store);
  bool changed = false;
  if (auto st = store.db.prepare("UPDATE clips SET pinned = ?2 WHERE name = ?1"); st.ok()) {
    if (st->bind_all(name, pinned).ok()) {
      auto n = st->run();
      changed = n.ok() && *n > 0;
    }
  }
  if (changed && followed) store.index.set_pinned(name, pinned);
  history_index_settle(store, followed, changed);
}

void history_delete_clip(HistoryStore& store, std::string_view name) {
  const bool followed = history_index_follows(store);
  bool changed = false;
  if (auto st = store.db.prepare("DELETE FROM clips WHERE name = ?1"); st.ok()) {
    if (st->bind(1, name).ok()) {
      auto n = st->run();
      changed = n.ok() && *n > 0;
    }
  }
  if (changed && followed) store.index.erase(name);
  history_index_settle(store, followed, changed);
  if (changed) (void)history_wipe_log(store.db);
  store.file->withheld.remove_local_only(name);
}

void history_clear_all(HistoryStore& store) {
  const bool followed = history_index_follows(store);
  const bool changed = store.db.exec("DELETE FROM clips").ok();
  if (changed && followed) store.index.clear();
  history_index_settle(store, followed, changed);
  if (changed) (void)history_wipe_log(store.db);
  store.file->withheld.local_only().lock()->clear();
}

// ---- reading ----

Result<ClipSeedScan> ClipSeedScan::open(HistoryStore& store, std::uint64_t limit) {
  ClipSeedScan out;
  if (limit == 0) return out;
  // Where the newest `limit` begin, from the index alone; with fewer rows, at the first.
  std::int64_t from_ts = INT64_MIN;
  std::string from_name;
  {
    KST_TRY(sqlite::Statement cut,
            store.db.prepare("SELECT ts, name FROM clips ORDER BY ts DESC, name DESC LIMIT 1 OFFSET ?1"));
    KST_TRY_STATUS(cut.bind(1, limit - 1));
    KST_TRY(const bool row, cut.step());
    if (row) {
      KST_TRY(from_ts, cut.column_int(0));
      KST_TRY(from_name, cut.column_text(1));
      out.rows_ = limit;  // (time, name) is unique: exactly `limit` rows from there on
    }
  }
  if (from_ts == INT64_MIN) {
    KST_TRY(const std::optional<std::int64_t> all, store.db.query_int("SELECT count(*) FROM clips"));
    out.rows_ = static_cast<std::uint64_t>(std::max<std::int64_t>(all.value_or(0), 0));
  }
  KST_TRY(sqlite::Statement scan, store.db.prepare("SELECT name, ts, pinned, saved_path, mime, raw FROM clips\n"
                                                   "WHERE (ts, name) >= (?1, ?2) ORDER BY ts, name"));
  KST_TRY_STATUS(scan.bind_all(from_ts, from_name));
  out.scan_.emplace(std::move(scan));
  return out;
}

std::vector<ClipSeedScan::Clip> ClipSeedScan::next(std::size_t max_rows, std::size_t max_bytes) {
  std::vector<Clip> out;
  std::size_t bytes = 0;
  while (scan_ && out.size() < max_rows && bytes < max_bytes) {
    auto row = scan_->step();
    if (!row || !*row) {
      scan_.reset();
      break;
    }
    auto read = history_row_read(*scan_);
    if (!read) continue;
    Clip clip{std::move(*read), std::nullopt};
    if (auto raw = scan_->column_blob(5)) {
      bytes += raw->size();
      clip.raw = std::move(*raw);
    }
    out.push_back(std::move(clip));
  }
  return out;
}

std::vector<ClipRow> history_list_page(HistoryStore& store, const std::optional<PageCursor>& cursor,
                                       std::uint64_t limit, ClipAudience audience) {
  // Rows the audience is not served are dropped after the query's LIMIT: the page reads on past
  // them, so that a short page always means the end of the history.
  std::vector<ClipRow> out;
  std::optional<PageCursor> after = cursor;
  while (out.size() < limit) {
    const std::uint64_t want = limit - out.size();
    auto st = store.db.prepare(after ? kListNextPageSql : kListFirstPageSql);
    if (!st.ok()) break;
    const Status bound = after ? st->bind_all(after->ts, after->name, want) : st->bind(1, want);
    if (!bound.ok()) break;
    std::uint64_t read = 0;
    bool moved = false;
    for (;;) {
      auto row = st->step();
      if (!row.ok() || !*row) break;
      ++read;
      auto r = history_row_read(*st);
      if (!r.ok()) continue;
      after = PageCursor{r->ts, r->name};
      moved = true;
      if (clip_row_served(store.file->withheld, r->name, audience)) out.push_back(std::move(*r));
    }
    if (read < want || !moved) break;
  }
  return out;
}

std::optional<ClipRow> history_visible_clip(HistoryStore& store, std::string_view name, ClipAudience audience) {
  auto st = store.db.prepare(
      "SELECT name, ts, pinned, saved_path, mime FROM clips\n"
      "WHERE name = ?1\n"
      "AND NOT EXISTS (\n"
      "SELECT 1 FROM marker_events m WHERE m.name = clips.name AND m.kind = 'del')");
  if (!st.ok() || !st->bind(1, name).ok()) return std::nullopt;
  auto rows = clip_rows_collect(store.file->withheld, *st, audience);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

Result<std::optional<Bytes>> history_clip_raw(HistoryStore& store, std::string_view name) {
  KST_TRY(sqlite::Statement st, history_clip_raw_statement(store));
  return history_clip_raw_run(st, name);
}

Result<sqlite::Statement> history_clip_raw_statement(HistoryStore& store) {
  return store.db.prepare("SELECT raw FROM clips WHERE name = ?1");
}

Result<sqlite::Statement> history_clip_raw_range_statement(HistoryStore& store, std::int64_t from_ts,
                                                           std::int64_t to_ts, std::uint64_t limit) {
  KST_TRY(sqlite::Statement st, store.db.prepare("SELECT name, raw FROM clips WHERE ts >= ?1 AND ts <= ?2\n"
                                                 "ORDER BY ts DESC, name DESC LIMIT ?3"));
  KST_TRY_STATUS(st.bind_all(from_ts, to_ts, limit));
  return st;
}

Result<std::optional<Bytes>> history_clip_raw_run(sqlite::Statement& st, std::string_view name) {
  st.reset();
  KST_TRY_STATUS(st.bind(1, name));
  KST_TRY(const bool row, st.step());
  if (!row) return std::optional<Bytes>{};
  KST_TRY(Bytes raw, st.column_blob(0));
  return std::optional<Bytes>{std::move(raw)};
}

HistoryTextPage history_text_clips_page(HistoryStore& store, std::uint64_t limit, const std::optional<RowCursor>& after,
                                        ClipAudience audience) {
  auto st = store.db.prepare(after ? "SELECT name, ts, pinned, saved_path, mime, raw FROM clips\n"
                                     "WHERE (ts < ?1 OR (ts = ?1 AND name < ?2)) AND mime LIKE 'text/%'\n"
                                     "ORDER BY ts DESC, name DESC LIMIT ?3"
                                   : "SELECT name, ts, pinned, saved_path, mime, raw FROM clips\n"
                                     "WHERE mime LIKE 'text/%'\n"
                                     "ORDER BY ts DESC, name DESC LIMIT ?1");
  if (!st.ok()) return {};
  if (!(after ? st->bind_all(after->ts, after->name, limit) : st->bind(1, limit)).ok()) return {};
  HistoryTextPage out;
  std::optional<RowCursor> last;
  for (;;) {
    auto row = st->step();
    if (!row.ok() || !*row) break;
    ++out.rows_read;
    // The stored (ts, name) carries the page on, also past a row that does not read.
    auto name = st->column_text(0);
    auto ts = st->column_int(1);
    if (!name.ok() || !ts.ok()) {
      last.reset();
      break;
    }
    last = RowCursor{*ts, std::move(*name)};
    auto r = history_row_read(*st);
    if (!r.ok() || !clip_row_served(store.file->withheld, r->name, audience)) continue;
    auto raw = st->column_blob(5);
    if (raw.ok()) out.clips.emplace_back(std::move(*r), std::move(*raw));
  }
  if (out.rows_read == limit) out.next = std::move(last);
  return out;
}

std::vector<std::string> history_clip_names(HistoryStore& store) {
  auto st = store.db.prepare("SELECT name FROM clips");
  if (!st.ok()) return {};
  std::vector<std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row.ok() || !*row) break;
    if (auto n = st->column_text(0); n.ok()) out.push_back(std::move(*n));
  }
  return out;
}

bool history_has_clip(HistoryStore& store, std::string_view name) {
  auto v = store.db.query_int("SELECT 1 FROM clips WHERE name = ?1", name);
  return !v.ok() || v->has_value();
}

std::uint64_t history_total_bytes(HistoryStore& store) {
  auto v = store.db.query_int("SELECT COALESCE(SUM(LENGTH(raw)), 0) FROM clips");
  if (!v.ok() || !*v || **v < 0) return 0;
  return static_cast<std::uint64_t>(**v);
}

std::vector<SeedClip> history_clips_for_seed(HistoryStore& store, std::uint64_t limit) {
  std::vector<SeedClip> out;
  std::set<std::string, std::less<>> seen;
  const auto read_rows = [&](sqlite::Statement& st, bool skip_seen) {
    for (;;) {
      auto row = st.step();
      if (!row.ok() || !*row) break;
      auto name = st.column_text(0);
      auto raw = st.column_blob(1);
      auto pinned = st.column_int(2);
      if (!name.ok() || !raw.ok() || !pinned.ok()) continue;
      if (skip_seen && seen.contains(*name)) continue;
      if (!skip_seen) seen.insert(*name);
      if (store.file->withheld.is_withheld(*name)) continue;
      out.push_back(SeedClip{std::move(*name), std::move(*raw), *pinned != 0});
    }
  };
  if (auto st = store.db.prepare("SELECT name, raw, pinned FROM clips\n"
                                 "WHERE local_only = 0 ORDER BY ts DESC LIMIT ?1");
      st.ok() && st->bind(1, limit).ok()) {
    read_rows(*st, false);
  }
  if (auto st = store.db.prepare("SELECT name, raw, pinned FROM clips WHERE pinned = 1 AND local_only = 0"); st.ok()) {
    read_rows(*st, true);
  }
  return out;
}

}  // namespace kst::history
