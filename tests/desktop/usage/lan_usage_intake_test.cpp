/*
 * Feeds usage rows, serialized the way a peer would send them, into usage_ingest_peer_rows and
 * reads the usage_daily table back to see what was kept. Each test builds its own UsageStore, so
 * no rows carry over between tests. The peer id given to the call decides whose rows may be
 * written, and reported_at decides whether a stored row is replaced. Refused input shows up as an
 * unchanged table, plus a log line when the payload can't be parsed.
 */
#include "desktop/usage/lan_usage_intake.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/usage/usage_row.hpp"

namespace kst::desktop::usage {
namespace {

// Returned in device and day order, so a test can compare the whole vector. The dirty flag isn't
// part of UsageRow, which is why it is checked inside the loop on every read-back.
std::vector<UsageRow> stored_rows(UsageStore& store) {
  std::vector<UsageRow> out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(store.db->handle(),
                     "SELECT device_id, day, category, transport, direction, bytes, count, reported_at, dirty"
                     " FROM usage_daily ORDER BY device_id, day",
                     -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    UsageRow r;
    // SQLite's text pointer lasts until the next step or the finalize, so it is copied into the
    // row's string here.
    r.device_id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    r.day = sqlite3_column_int64(st, 1);
    r.category = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    r.transport = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    r.direction = reinterpret_cast<const char*>(sqlite3_column_text(st, 4));
    r.bytes = static_cast<std::uint64_t>(sqlite3_column_int64(st, 5));
    r.count = static_cast<std::uint64_t>(sqlite3_column_int64(st, 6));
    r.reported_at = static_cast<std::uint64_t>(sqlite3_column_int64(st, 7));
    EXPECT_EQ(sqlite3_column_int(st, 8), 0);  // another device's row is never sent on
    out.push_back(std::move(r));
  }
  sqlite3_finalize(st);
  return out;
}

// Day, category, transport, direction and count are fixed, so two rows for one device address the
// same table row and differ in bytes and reported_at alone.
UsageRow row(std::string device, std::uint64_t bytes, std::uint64_t reported_at) {
  return {std::move(device), 20261216, "clipboard", "lan", "out", bytes, 1, reported_at};
}

void ingest(UsageStore& store, std::string_view peer, const std::vector<UsageRow>& rows) {
  const std::string payload = usage_rows_serialize(rows);
  usage_ingest_peer_rows(store, peer, as_bytes(payload));
}

TEST(LanUsageIntake, APeerWritesOnlyItsOwnRowsAndOnlyNewerOnes) {
  UsageStore store;
  store.db = std::move(usage_db_open()).value();
  store.device_id = "5e5e5e5e";
  // The peer's own row is kept; rows under this device's id or a third device's are not.
  ingest(store, "0a0a0a0a", {row("0a0a0a0a", 100, 50), row("5e5e5e5e", 999, 99), row("0b0b0b0b", 7, 99)});
  EXPECT_EQ(stored_rows(store), std::vector<UsageRow>{row("0a0a0a0a", 100, 50)});
  ingest(store, "0a0a0a0a", {row("0a0a0a0a", 90, 50)});  // not newer
  ingest(store, "0a0a0a0a", {row("0a0a0a0a", 80, 49)});  // older
  EXPECT_EQ(stored_rows(store), std::vector<UsageRow>{row("0a0a0a0a", 100, 50)});
  // 51 is greater than the stored 50, so the row is replaced: 120 is the new total, not 100 + 120.
  ingest(store, "0a0a0a0a", {row("0a0a0a0a", 120, 51)});
  EXPECT_EQ(stored_rows(store), std::vector<UsageRow>{row("0a0a0a0a", 120, 51)});
}

TEST(LanUsageIntake, BytesThatAreNotRowsAreDroppedWithTheirLine) {
  auto log = std::make_shared<MemoryLogSink>();
  // The sink is process-wide; the earlier one is kept and put back before the checks, so later
  // tests don't log into this one.
  auto previous = set_log_sink(log);
  UsageStore store;
  store.db = std::move(usage_db_open()).value();
  // Well-formed JSON, but an object where an array of rows is expected.
  usage_ingest_peer_rows(store, "0a0a0a0a", as_bytes(std::string_view(R"({"rows":1})")));
  UsageStore without_db;  // usage switched off: nothing to write, nothing fails
  ingest(without_db, "0a0a0a0a", {row("0a0a0a0a", 1, 1)});
  set_log_sink(previous);
  EXPECT_TRUE(log->contains("lan: usage payload was not valid rows JSON; dropped"));
  EXPECT_TRUE(stored_rows(store).empty());
}

}  // namespace
}  // namespace kst::desktop::usage
