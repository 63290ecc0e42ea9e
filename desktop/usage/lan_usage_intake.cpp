/*
 * Stores the usage rows of one peer's payload. The payload is decoded before the store's mutex is
 * taken, so malformed input never waits for the database. The mutex is then held to the end, while
 * one prepared statement is reused for the accepted rows inside a single transaction.
 */
#include "desktop/usage/lan_usage_intake.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "desktop/usage/usage_row.hpp"
#include "desktop/usage/usage_sql.hpp"

namespace kst::desktop::usage {

namespace {

// Figures are replaced, not added: 100 bytes stored at time 5 and 150 arriving at time 9 give 150.
// An equal reported_at changes nothing, so a repeated delivery has no effect. The is_own test
// keeps a peer from overwriting this device's rows, including those under an earlier id.
constexpr const char* kUpsertPeerRow =
    "INSERT INTO usage_daily (device_id, day, category, transport, direction, bytes, count, is_own, dirty,"
    " reported_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 0, ?8)"
    " ON CONFLICT (device_id, day, category, transport, direction) DO UPDATE SET"
    " bytes = excluded.bytes, count = excluded.count, reported_at = excluded.reported_at, dirty = 0"
    " WHERE excluded.reported_at > usage_daily.reported_at AND usage_daily.is_own = 0";

}  // namespace

void usage_ingest_peer_rows(UsageStore& store, std::string_view peer, ByteView payload) {
  auto rows = usage_rows_deserialize(as_text(payload));
  if (!rows.ok()) {
    log_line("lan: usage payload was not valid rows JSON; dropped");
    return;
  }
  std::lock_guard l(store.m);
  if (!store.db) return;
  sqlite3* db = store.db->handle();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, kUpsertPeerRow, -1, &st, nullptr) != SQLITE_OK) {
    log_line(fmt::format("lan: storing usage from {} failed: {}", log_outside(peer), sqlite3_errmsg(db)));
    return;
  }
  std::size_t foreign = 0;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const auto& r : *rows) {
    // The second test matters when `peer` itself equals this device's id, which the first would
    // let through.
    if (r.device_id != peer || r.device_id == store.device_id) {
      ++foreign;
      continue;
    }
    usage_sql_bind_text(st, 1, r.device_id);
    sqlite3_bind_int64(st, 2, r.day);
    usage_sql_bind_text(st, 3, r.category);
    usage_sql_bind_text(st, 4, r.transport);
    usage_sql_bind_text(st, 5, r.direction);
    sqlite3_bind_int64(st, 6, usage_sql_count(r.bytes));
    sqlite3_bind_int64(st, 7, usage_sql_count(r.count));
    sqlite3_bind_int64(st, 8, usage_sql_count(r.reported_at));
    // A failed row is logged and the loop goes on to the next one.
    if (sqlite3_step(st) != SQLITE_DONE)
      log_line(fmt::format("lan: storing a usage row from {} failed: {}", log_outside(peer), sqlite3_errmsg(db)));
    // A stepped statement must be reset before it can be bound again.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(st);
  if (foreign > 0)
    log_at(LogLevel::kDebug, "lan",
           fmt::format("lan: dropped {} usage row(s) from {} under another device's id", foreign, log_outside(peer)));
}

}  // namespace kst::desktop::usage
