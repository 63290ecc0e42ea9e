/*
 * Opens usage databases in the three ways a start can meet them: no file yet, in memory, and a
 * file with an older table layout. The tests then look at the result through plain SQL and through
 * the usage queries. Together they pin two marks on each row, is_own and dirty: is_own keeps this
 * device's history together when its id changes, and dirty picks out rows still to be uploaded.
 * The older-file test depends on its order, since each open works on what the one before left on
 * disk.
 */
#include "desktop/usage/usage_db.hpp"

#include <gtest/gtest.h>

#include "desktop/usage/usage_queries.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::usage {
namespace {

// A missing table makes the prepare fail and leaves st null, which gives false; finalizing null is
// harmless. count(*) yields a row even for an empty table, so a fresh database gives true.
bool has_usage_table(UsageDb& db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.handle(), "SELECT count(*) FROM usage_daily", -1, &st, nullptr);
  const bool ok = st && sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return ok;
}

TEST(UsageDb, CreatesTheFileAndItsFolderOrWorksInMemory) {
  test::TempDir tmp;
  auto db = usage_db_create(tmp / "a" / "b" / "usage.db", "0a0a0a0a");
  ASSERT_TRUE(db.ok()) << db.error().to_string();
  EXPECT_TRUE(has_usage_table(**db));
  EXPECT_TRUE(std::filesystem::exists(tmp / "a" / "b" / "usage.db"));
  auto mem = usage_db_open();
  ASSERT_TRUE(mem.ok());
  EXPECT_TRUE(has_usage_table(**mem));
  // A plain file stands where the folder would have to be, so creation has to come back as an
  // error.
  test::write_file(tmp / "file", "x");
  EXPECT_FALSE(usage_db_create(tmp / "file" / "usage.db", "0a0a0a0a").ok());
}

// Gives -1 when the statement can't be prepared or finds no row, so a missing row or column can't
// pass for a real 0.
std::int64_t one_number(UsageDb& db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.handle(), sql, -1, &st, nullptr);
  const std::int64_t n = st && sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}

// A usage.db from before rows were marked own: the rows filed under this device's id become its
// own, a peer's stay received, and after a reset (a new id) the earlier rows are still this
// device's, not another device's.
TEST(UsageDb, AnOlderFileIsMarkedAndItsOwnRowsOutliveANewDeviceId) {
  test::TempDir tmp;
  const auto path = tmp / "usage.db";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &raw), SQLITE_OK);
    // Lives in the inner scope so that this connection is gone before usage_db_create opens the
    // same path.
    UsageDb old(raw);
    // This layout has no is_own column. The first row is this device's and still dirty; the second
    // came from a peer and is clean.
    ASSERT_EQ(
        sqlite3_exec(raw,
                     "CREATE TABLE usage_daily (device_id TEXT NOT NULL, day INTEGER NOT NULL,"
                     " category TEXT NOT NULL, transport TEXT NOT NULL, direction TEXT NOT NULL,"
                     " bytes INTEGER NOT NULL DEFAULT 0, count INTEGER NOT NULL DEFAULT 0,"
                     " reported_at INTEGER NOT NULL DEFAULT 0, dirty INTEGER NOT NULL DEFAULT 1,"
                     " PRIMARY KEY (device_id, day, category, transport, direction));"
                     "INSERT INTO usage_daily VALUES ('0a0a0a0a', 20261216, 'clipboard', 'lan', 'out', 5, 1, 9, 1);"
                     "INSERT INTO usage_daily VALUES ('0b0b0b0b', 20261216, 'clipboard', 'lan', 'out', 7, 1, 9, 0);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
  }
  auto db = usage_db_create(path, "0a0a0a0a");
  ASSERT_TRUE(db.ok()) << db.error().to_string();
  EXPECT_EQ(one_number(**db, "SELECT is_own FROM usage_daily WHERE device_id = '0a0a0a0a'"), 1);
  EXPECT_EQ(one_number(**db, "SELECT is_own FROM usage_daily WHERE device_id = '0b0b0b0b'"), 0);
  EXPECT_EQ(one_number(**db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'usage_daily_day'"),
            1);
  EXPECT_EQ(usage_dirty_own_rows((*db)->handle(), "0a0a0a0a")->size(), 1u);
  // Lets go of the first connection before the file is opened under the new id.
  db->reset();

  // A reset: the same file under a new id. Opening again marks nothing anew.
  db = usage_db_create(path, "0c0c0c0c");
  ASSERT_TRUE(db.ok());
  sqlite3* h = (*db)->handle();
  // The time is noon UTC on 16 December 2026, so the 3 bytes fall on the same day as the two older
  // rows.
  ASSERT_TRUE(usage_add(h, "0c0c0c0c", "clipboard", "lan", "out", 3, 1'797'422'400).ok());
  // Just 0b0b0b0b counts as another device; the old id 0a0a0a0a does not, because its row is
  // marked own.
  EXPECT_EQ(usage_other_device_count(h, "0c0c0c0c").value(), 1u);
  // The rollup goes by is_own and merges across ids: 5 from the old id plus 3 from the new one
  // make 8, and the peer's 7 stays out.
  const auto own = usage_local_rollup(h, 20261216, false).value();
  ASSERT_EQ(own.rows.size(), 1u);
  EXPECT_EQ(own.rows[0].bytes, 8u) << "the rows of the old id and of the new one are both this device's";
  // Own rows now exist under two ids, yet one comes back: this query is narrower than the rollup
  // above.
  EXPECT_EQ(usage_dirty_own_rows(h, "0c0c0c0c")->size(), 1u);
}

// A new table: a row written without the marks is a received, clean one.
TEST(UsageDb, ANewTableDefaultsToReceivedAndClean) {
  auto db = usage_db_open();
  ASSERT_TRUE(db.ok());
  // Names the key columns and nothing else, so the table's defaults must fill in the rest. The
  // older layout above defaulted dirty to 1, the opposite of what is expected here.
  ASSERT_EQ(sqlite3_exec((*db)->handle(),
                         "INSERT INTO usage_daily (device_id, day, category, transport, direction)"
                         " VALUES ('x', 1, 'c', 't', 'in')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(one_number(**db, "SELECT is_own + dirty FROM usage_daily"), 0);
}

}  // namespace
}  // namespace kst::desktop::usage
