/*
 * Reads and writes the usage_daily table through a connection the caller supplies; no lock is
 * taken here. A recorded use leaves its row own and dirty, the dirty rows are read out for
 * sending, and a sent row is cleared only if it has not changed since it was read. The other
 * queries list or sum rows from a given day on. Failures come back as SQLite's message, which is
 * read before the statement is finalized.
 */
#include "desktop/usage/usage_queries.hpp"

#include <chrono>
#include <memory>

#include "desktop/usage/usage_sql.hpp"

namespace kst::desktop::usage {

namespace {

// Finalizes on every way out, the early returns of KST_TRY included. A statement left open would
// make sqlite3_close refuse to close the connection.
struct StatementClose {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementClose>;

Result<StatementPtr> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  // A failed prepare leaves `raw` null, so there is nothing to finalize.
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return Error(sqlite3_errmsg(db));
  return StatementPtr(raw);
}

std::string text_at(sqlite3_stmt* st, int i) {
  // The text is fetched before its length, because fetching may convert the value and change the
  // byte count. A NULL column reads as an empty string.
  const auto* p = sqlite3_column_text(st, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
           : std::string();
}

// Counts are never negative; a stored negative (a damaged file) reads as 0.
std::uint64_t count_at(sqlite3_stmt* st, int i) {
  const sqlite3_int64 v = sqlite3_column_int64(st, i);
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Runs `st` to its end, calling `row` for each result row.
template <class F>
Status each_row(sqlite3* db, sqlite3_stmt* st, F&& row) {
  // Column data is valid only until the next step, so `row` must copy what it keeps, as text_at
  // does.
  for (;;) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return Error(sqlite3_errmsg(db));
    row(st);
  }
}

// The rows a SELECT of the eight row columns, in UsageRow order, answers.
Result<std::vector<UsageRow>> usage_rows_read(sqlite3* db, sqlite3_stmt* st) {
  // A failure part way returns the error alone; rows read up to then are dropped.
  std::vector<UsageRow> out;
  KST_TRY_STATUS(each_row(db, st, [&](sqlite3_stmt* s) {
    out.push_back({text_at(s, 0), sqlite3_column_int64(s, 1), text_at(s, 2), text_at(s, 3), text_at(s, 4),
                   count_at(s, 5), count_at(s, 6), count_at(s, 7)});
  }));
  return out;
}

}  // namespace

// The day is a decimal YYYYMMDD number, so comparing numbers compares dates. 1709164800 gives 2024
// * 10000 + 2 * 100 + 29 = 20240229, and one second earlier gives 20240228. Such numbers must not
// be subtracted to count days: from 20240229 to 20240301 is 72, not 1.
std::int64_t usage_utc_day(std::int64_t unix_seconds) {
  // Times before 1970 fall on the first day, so the number is always a valid date.
  if (unix_seconds < 0) return 19700101;
  const std::chrono::sys_days day =
      std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds)));
  const std::chrono::year_month_day ymd(day);
  return static_cast<std::int64_t>(static_cast<int>(ymd.year())) * 10000 +
         static_cast<std::int64_t>(static_cast<unsigned>(ymd.month())) * 100 + static_cast<unsigned>(ymd.day());
}

// Both the mark and the id must match, so own rows filed under an earlier id are not listed, dirty
// or not.
Result<std::vector<UsageRow>> usage_dirty_own_rows(sqlite3* db, std::string_view device_id) {
  KST_TRY(auto st, prepare(db,
                           "SELECT device_id, day, category, transport, direction, bytes, count, reported_at"
                           " FROM usage_daily WHERE is_own = 1 AND dirty = 1 AND device_id = ?1"
                           " ORDER BY day, category, transport, direction"));
  usage_sql_bind_text(st.get(), 1, device_id);
  return usage_rows_read(db, st.get());
}

// `row` must be as it was read. If it was read with count 3 and another use made it 4, nothing
// matches and the row stays dirty for the next push. The time alone would not show this, as two
// uses can fall in the same second. Matching no row still returns success.
Status usage_mark_pushed(sqlite3* db, const UsageRow& row) {
  KST_TRY(auto st, prepare(db,
                           "UPDATE usage_daily SET dirty = 0 WHERE device_id = ?1 AND day = ?2 AND category = ?3"
                           " AND transport = ?4 AND direction = ?5 AND reported_at <= ?6"
                           " AND bytes = ?7 AND count = ?8"));
  usage_sql_bind_text(st.get(), 1, row.device_id);
  sqlite3_bind_int64(st.get(), 2, row.day);
  usage_sql_bind_text(st.get(), 3, row.category);
  usage_sql_bind_text(st.get(), 4, row.transport);
  usage_sql_bind_text(st.get(), 5, row.direction);
  sqlite3_bind_int64(st.get(), 6, usage_sql_count(row.reported_at));
  sqlite3_bind_int64(st.get(), 7, usage_sql_count(row.bytes));
  sqlite3_bind_int64(st.get(), 8, usage_sql_count(row.count));
  if (sqlite3_step(st.get()) != SQLITE_DONE) return Error(sqlite3_errmsg(db));
  return {};
}

Status usage_add(sqlite3* db, std::string_view device_id, std::string_view category, std::string_view transport,
                 std::string_view direction, std::uint64_t bytes, std::int64_t now_s) {
  // The first use of a day inserts a row with count 1; later ones add to it and make it dirty
  // again. SQLite turns an integer sum that overflows into a floating-point one, and MIN then
  // picks the largest 64-bit integer, so the total stops there instead.
  KST_TRY(auto st, prepare(db,
                           "INSERT INTO usage_daily (device_id, day, category, transport, direction, bytes, count,"
                           " is_own, dirty, reported_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 1, 1, ?7)"
                           " ON CONFLICT (device_id, day, category, transport, direction) DO UPDATE SET"
                           " bytes = MIN(bytes + excluded.bytes, 9223372036854775807), count = count + 1,"
                           " is_own = 1, dirty = 1, reported_at = excluded.reported_at"));
  usage_sql_bind_text(st.get(), 1, device_id);
  sqlite3_bind_int64(st.get(), 2, usage_utc_day(now_s));
  usage_sql_bind_text(st.get(), 3, category);
  usage_sql_bind_text(st.get(), 4, transport);
  usage_sql_bind_text(st.get(), 5, direction);
  sqlite3_bind_int64(st.get(), 6, usage_sql_count(bytes));
  // Clamped like the day above: a negative time is stored as 0 under 19700101.
  sqlite3_bind_int64(st.get(), 7, now_s < 0 ? 0 : now_s);
  if (sqlite3_step(st.get()) != SQLITE_DONE) return Error(sqlite3_errmsg(db));
  return {};
}

// `since` is a day number as usage_utc_day makes it, not seconds, and that day is included. Rows
// already pushed are returned too.
Result<std::vector<UsageRow>> usage_rows_since(sqlite3* db, std::string_view device_id, std::int64_t since) {
  KST_TRY(auto st, prepare(db,
                           "SELECT device_id, day, category, transport, direction, bytes, count, reported_at"
                           " FROM usage_daily WHERE is_own = 1 AND device_id = ?1 AND day >= ?2"
                           " ORDER BY day, category, transport, direction"));
  usage_sql_bind_text(st.get(), 1, device_id);
  sqlite3_bind_int64(st.get(), 2, since);
  return usage_rows_read(db, st.get());
}

Result<std::uint64_t> usage_other_device_count(sqlite3* db, std::string_view device_id) {
  // Another device is one whose rows came from it: this device's rows under an id it had before a
  // reset are still its own.
  KST_TRY(auto st,
          prepare(db, "SELECT COUNT(DISTINCT device_id) FROM usage_daily WHERE device_id <> ?1 AND is_own = 0"));
  usage_sql_bind_text(st.get(), 1, device_id);
  std::uint64_t n = 0;
  // COUNT answers exactly one row even for an empty table, so `n` is then 0.
  KST_TRY_STATUS(each_row(db, st.get(), [&](sqlite3_stmt* s) { n = count_at(s, 0); }));
  return n;
}

// Totals cover the days from `since` on, with that day included. Own rows are chosen by their
// mark, so those from before a change of id still count.
Result<UsageRollup> usage_local_rollup(sqlite3* db, std::int64_t since, bool all) {
  UsageRollup out;
  KST_TRY(auto rows, prepare(db,
                             "SELECT category, transport, direction, SUM(bytes), SUM(count) FROM usage_daily"
                             " WHERE day >= ?1 AND (?2 OR is_own = 1)"
                             " GROUP BY category, transport, direction ORDER BY category, transport, direction"));
  sqlite3_bind_int64(rows.get(), 1, since);
  // One statement serves both scopes: with 1 the OR holds for every row, peers' included; with 0
  // only own rows remain.
  sqlite3_bind_int(rows.get(), 2, all ? 1 : 0);
  KST_TRY_STATUS(each_row(db, rows.get(), [&](sqlite3_stmt* s) {
    out.rows.push_back({text_at(s, 0), text_at(s, 1), text_at(s, 2), count_at(s, 3), count_at(s, 4)});
  }));
  // Without `all` the device list stays empty.
  if (!all) return out;
  // Folds the two directions into one row per id: 300 bytes out and 120 in become 300 and 120 side
  // by side. Own rows under an earlier id form an entry of their own here.
  KST_TRY(auto devices, prepare(db,
                                "SELECT device_id, SUM(CASE WHEN direction = 'out' THEN bytes ELSE 0 END),"
                                " SUM(CASE WHEN direction = 'in' THEN bytes ELSE 0 END) FROM usage_daily"
                                " WHERE day >= ?1 GROUP BY device_id ORDER BY device_id"));
  sqlite3_bind_int64(devices.get(), 1, since);
  KST_TRY_STATUS(each_row(db, devices.get(), [&](sqlite3_stmt* s) {
    // The second member stays empty, as the table has no column for it.
    out.devices.push_back({text_at(s, 0), "", count_at(s, 1), count_at(s, 2)});
  }));
  return out;
}

}  // namespace kst::desktop::usage
