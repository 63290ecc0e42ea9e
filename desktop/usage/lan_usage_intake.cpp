#include "desktop/usage/lan_usage_intake.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "desktop/usage/usage_row.hpp"

namespace kst::desktop::usage {

namespace {

constexpr const char* kUpsertPeerRow =
    "INSERT INTO usage_daily (device_id, day, category, transport, direction, bytes, count, reported_at, dirty)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)"
    " ON CONFLICT (device_id, day, category, transport, direction) DO UPDATE SET"
    " bytes = excluded.bytes, count = excluded.count, reported_at = excluded.reported_at, dirty = 0"
    " WHERE excluded.reported_at > usage_daily.reported_at";

// SQLite keeps 64-bit signed integers; larger counts are stored at the top of that range.
sqlite3_int64 peer_count(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  return static_cast<sqlite3_int64>(v > kMax ? kMax : v);
}

void bind_peer_text(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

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
    if (r.device_id != peer || r.device_id == store.device_id) {
      ++foreign;
      continue;
    }
    bind_peer_text(st, 1, r.device_id);
    sqlite3_bind_int64(st, 2, r.day);
    bind_peer_text(st, 3, r.category);
    bind_peer_text(st, 4, r.transport);
    bind_peer_text(st, 5, r.direction);
    sqlite3_bind_int64(st, 6, peer_count(r.bytes));
    sqlite3_bind_int64(st, 7, peer_count(r.count));
    sqlite3_bind_int64(st, 8, peer_count(r.reported_at));
    if (sqlite3_step(st) != SQLITE_DONE)
      log_line(fmt::format("lan: storing a usage row from {} failed: {}", log_outside(peer), sqlite3_errmsg(db)));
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
