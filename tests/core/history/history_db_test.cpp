#include "core/history/history_db.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/history/clip_markers.hpp"
#include "core/history/clip_rows.hpp"
#include "tests/support/command.hpp"
#include "tests/support/history_fixture.hpp"

namespace kst::history {
namespace {

using test::sealed_clip;

class HistoryDb : public test::HistoryFixture {
 protected:
  std::int64_t user_version() {
    auto c = sqlite::Connection::open(db_path);
    return c.ok() ? c->user_version().value_or(-1) : -1;
  }
  void raw_exec(const std::string& sql) {
    auto c = sqlite::Connection::open(db_path);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->exec(sql).ok()) << sql;
  }
};

// The sqlite3 command-line program reads the file the sync loop's first open made.
TEST_F(HistoryDb, AFirstOpenLeavesVersionThreeAndTheTablesTheCliShows) {
  const auto cli = test::find_program("sqlite3");
  if (!cli) GTEST_SKIP() << "sqlite3 not installed";
  { HistoryStore s = open(HistoryOpenRole::kSyncLoop); }
  EXPECT_TRUE(log->contains("history name-binding migration: scanned 0, dropped 0, kept unjudgeable 0"));
  EXPECT_FALSE(log->contains("incomplete"));
  const std::string file = test::shell_quote(db_path.string());
  auto v = test::run_command(cli->string() + " " + file + " 'PRAGMA user_version'");
  ASSERT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "3\n");
  auto schema = test::run_command(cli->string() + " " + file + " .schema");
  ASSERT_EQ(schema.exit_code, 0);
  for (const char* part :
       {"CREATE TABLE clips (", "name TEXT PRIMARY KEY", "raw  BLOB NOT NULL", "pinned INTEGER NOT NULL DEFAULT 0",
        "saved_path TEXT", "mime TEXT", "sensitive INTEGER NOT NULL DEFAULT 0", "local_only INTEGER NOT NULL DEFAULT 0",
        "CREATE INDEX clips_ts ON clips(ts);", "CREATE TABLE marker_events (", "CREATE INDEX marker_events_kind_ts",
        "CREATE TABLE pending_deletes (", "PRIMARY KEY (peer, name)",
        "CREATE INDEX pending_deletes_peer ON pending_deletes(peer);"}) {
    EXPECT_NE(schema.out.find(part), std::string::npos) << part;
  }
  // The columns were added in their order: a fresh file lists them so.
  auto cols = test::run_command(cli->string() + " " + file +
                                " \"SELECT group_concat(name, ',') FROM pragma_table_info('clips')\"");
  EXPECT_EQ(cols.out, "name,ts,raw,pinned,saved_path,mime,sensitive,local_only\n");
  // The peer state's table is its own opener's.
  EXPECT_EQ(schema.out.find("peer_state"), std::string::npos);
}

TEST_F(HistoryDb, OnlyTheSyncLoopReclaimsFreePagesAndLaterOpensRunNeitherMigration) {
  { HistoryStore s = open(HistoryOpenRole::kReader); }
  EXPECT_EQ(user_version(), 2);  // swept, VACUUM left to the sync loop
  { HistoryStore s = open(HistoryOpenRole::kSyncLoop); }
  EXPECT_EQ(user_version(), 3);
  const auto lines = log->lines().size();
  { HistoryStore s = open(HistoryOpenRole::kSyncLoop); }
  EXPECT_EQ(log->lines().size(), lines);
  EXPECT_EQ(user_version(), 3);
}

TEST_F(HistoryDb, AVacuumBlockedByAnotherConnectionIsDeferred) {
  { HistoryStore s = open(HistoryOpenRole::kReader); }
  auto other = sqlite::Connection::open(db_path);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE; INSERT INTO marker_events VALUES ('x', 'pin', 1)").ok());
  { HistoryStore s = open(HistoryOpenRole::kSyncLoop); }  // waits out the busy timeout, then goes on
  EXPECT_TRUE(log->contains("history free-page reclaim deferred, retrying next launch"));
  ASSERT_TRUE(other->exec("ROLLBACK").ok());
  EXPECT_EQ(user_version(), 2);
}

TEST_F(HistoryDb, TheSweepDropsRowsWhoseNameDisagreesWithTheirHeader) {
  const auto bound = sealed_clip(1000, "text/plain");
  const auto moved = sealed_clip(2000, "text/plain");
  {
    HistoryStore s = open();
    history_insert_clip(s, bound.name, 1000, bound.raw, false, false);
    // The same sealed bytes under another time's name: the header was not made for it.
    history_insert_clip(s, "3000-0a1b2c3d-0000.kst", 3000, moved.raw, false, false);
    history_insert_clip(s, "4000-0a1b2c3d-0000.kst", 4000, to_bytes("not a header"), false, false);
  }
  raw_exec("PRAGMA user_version = 1");  // as a file from before the sweep
  { HistoryStore s = open(); }
  EXPECT_TRUE(log->contains("history name-binding migration: scanned 3, dropped 1, kept unjudgeable 1"));
  HistoryStore s = open();
  auto names = history_clip_names(s);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{bound.name, "4000-0a1b2c3d-0000.kst"}));
  EXPECT_EQ(user_version(), 3);
}

TEST_F(HistoryDb, AFailingSweepDeleteLeavesTheFlagClearForTheNextOpen) {
  const auto clip = sealed_clip(2000, "text/plain");
  {
    HistoryStore s = open();
    history_insert_clip(s, "3000-0a1b2c3d-0000.kst", 3000, clip.raw, false, false);
  }
  raw_exec("PRAGMA user_version = 1");
  raw_exec("CREATE TRIGGER keep BEFORE DELETE ON clips BEGIN SELECT RAISE(ABORT, 'kept'); END");
  { HistoryStore s = open(); }
  EXPECT_TRUE(log->contains("scanned 1, dropped 0, kept unjudgeable 0 (incomplete, retrying next launch)"));
  EXPECT_EQ(user_version(), 1);
  raw_exec("DROP TRIGGER keep");
  { HistoryStore s = open(); }
  EXPECT_TRUE(log->contains("scanned 1, dropped 1, kept unjudgeable 0"));
  EXPECT_EQ(user_version(), 3);
}

TEST_F(HistoryDb, AFileFromBeforeTheLaterColumnsGainsThemAndItsContentTypes) {
  std::filesystem::create_directories(db_path.parent_path());
  const auto clip = sealed_clip(1000, "image/png");
  {
    auto c = sqlite::Connection::open(db_path);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->exec("CREATE TABLE clips (name TEXT PRIMARY KEY, ts INTEGER NOT NULL, raw BLOB NOT NULL);"
                        "PRAGMA user_version = 3")
                    .ok());
    auto st = c->prepare("INSERT INTO clips VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(st.ok() && st->bind_all(clip.name, std::int64_t{1000}, clip.raw).ok() && st->run().ok());
    auto st2 = c->prepare("INSERT INTO clips VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(st2.ok() && st2->bind_all("2000-0a1b2c3d-0000.kst", std::int64_t{2000}, to_bytes("garbage")).ok() &&
                st2->run().ok());
  }
  HistoryStore s = open();
  auto rows = test::seed_rows(s, 10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].mime, "image/png");  // back-filled from the header
  EXPECT_FALSE(rows[0].pinned);
  EXPECT_EQ(rows[0].saved_path, std::nullopt);
  EXPECT_EQ(rows[1].mime, std::nullopt);  // no header: tried again next open
  EXPECT_FALSE(file->withheld.is_withheld(clip.name));
}

// Every command and web request opens the file; the name sets are filled by the first open only.
TEST_F(HistoryDb, TheNameSetsAreFilledOncePerFileState) {
  const auto local = sealed_clip(1000, "text/plain");
  {
    HistoryStore s = open();
    raw_exec("INSERT INTO marker_events VALUES ('5-0a1b2c3d-0000.kst', 'localdel', 5)");
  }
  file = std::make_shared<HistoryFileState>();  // a new run's
  { HistoryStore s = open(); }                  // the first open with this state
  EXPECT_TRUE(file->withheld.is_withheld("5-0a1b2c3d-0000.kst"));
  raw_exec("INSERT INTO marker_events VALUES ('6-0a1b2c3d-0000.kst', 'del', 6)");
  { HistoryStore s = open(); }
  EXPECT_FALSE(file->withheld.is_withheld("6-0a1b2c3d-0000.kst"));
  file = std::make_shared<HistoryFileState>();
  { HistoryStore s = open(); }
  EXPECT_TRUE(file->withheld.is_withheld("6-0a1b2c3d-0000.kst"));
}

// The sets belong to the state handed to the open, not to the process: stores opened with one
// state see each other's changes, a store with another state sees none of them.
TEST_F(HistoryDb, StoresShareTheWithheldNamesOfTheirStateOnly) {
  const auto clip = sealed_clip(1000, "text/plain");
  HistoryStore first = open();
  HistoryStore second = open();
  history_insert_clip(first, clip.name, 1000, clip.raw, false, true);
  EXPECT_TRUE(second.file->withheld.is_withheld(clip.name));
  auto other = std::make_shared<HistoryFileState>();
  auto apart = open_history_db(db_path, other);
  ASSERT_TRUE(apart.ok());
  EXPECT_TRUE(other->withheld.is_withheld(clip.name));  // filled from the file by its own first open
  other->withheld.add_deleted("2000-0a1b2c3d-0000.kst");
  EXPECT_FALSE(file->withheld.is_withheld("2000-0a1b2c3d-0000.kst"));
  EXPECT_FALSE(open_history_db(db_path, nullptr).ok());
}

TEST_F(HistoryDb, AnUnopenableFileIsAnErrorWithSqlitesText) {
  std::filesystem::create_directories(db_path);  // a folder where the file should be
  auto s = open_history_db(db_path, file);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().to_string().find("unable to open database file"), std::string::npos) << s.error().to_string();
}

}  // namespace
}  // namespace kst::history
