#include "core/history/history_connection.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/history/clip_rows.hpp"
#include "core/history/history_db.hpp"
#include "core/history/peer_state.hpp"
#include "core/history/retention.hpp"
#include "tests/support/command.hpp"
#include "tests/support/history_fixture.hpp"
#include "tests/support/sqlite_read.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::history {
namespace {

namespace fs = std::filesystem;

std::string pragma(sqlite::Connection& db, const std::string& name) {
  auto st = db.prepare("PRAGMA " + name);
  if (!st.ok() || !st->step().value_or(false)) return "?";
  if (st->column_type(0) == sqlite::ColumnType::kInteger) return std::to_string(st->column_int(0).value_or(-1));
  return st->column_text(0).value_or("?");
}

class HistoryConnection : public test::HistoryFixture {
 protected:
  fs::path log_path() const { return fs::path(db_path.string() + "-wal"); }
  // How many 32-byte pieces of the sealed payload at the end of `raw` (its plain header is much the
  // same for every clip) appear in history.db or its log. Pieces, as a row longer than a page is
  // split across pages and each page is framed in the log.
  int pieces_on_disk(ByteView raw) const {
    std::string files;
    for (const auto& p : {db_path, log_path()}) {
      std::error_code ec;
      if (fs::exists(p, ec)) files += test::read_file(p);
    }
    int found = 0;
    for (std::size_t at = raw.size() - 3500; at + 32 <= raw.size(); at += 500) {
      const std::string piece(reinterpret_cast<const char*>(raw.data() + at), 32);
      if (files.find(piece) != std::string::npos) ++found;
    }
    return found;
  }
};

// A file written in rollback-journal mode switches at its next open and keeps its rows; the
// openers commit without a flush.
TEST_F(HistoryConnection, AnOldFileSwitchesToTheLogAndItsOpenersCommitWithoutAFlush) {
  std::string kept;
  {
    HistoryStore s = open();
    ASSERT_TRUE(s.db.exec("PRAGMA journal_mode = DELETE").ok());
    kept = add(s, 1700000000000);
  }
  {
    auto raw = sqlite::Connection::open(db_path);
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(pragma(*raw, "journal_mode"), "delete");
  }
  HistoryStore s = open(HistoryOpenRole::kSyncLoop);
  EXPECT_EQ(pragma(s.db, "journal_mode"), "wal");
  EXPECT_EQ(history_clip_names(s), std::vector<std::string>{kept});
  EXPECT_EQ(pragma(s.db, "synchronous"), "1");  // NORMAL
  EXPECT_EQ(pragma(s.db, "secure_delete"), "1");
  auto peers = open_peer_state_table(db_path);
  ASSERT_TRUE(peers.ok());
  auto conn = (*peers)->connection().lock();
  EXPECT_EQ(pragma(*conn, "synchronous"), "1");
}

// While the sync loop's store holds the file open, its commits live in the log: another store and
// the sqlite3 tool (read-only, as the tests beside the program read it) both see them, and the
// file's stamp moves with each commit though history.db itself is not written.
TEST_F(HistoryConnection, CommitsInTheLogReachOtherReadersAndMoveTheStamp) {
  HistoryStore loop = open(HistoryOpenRole::kSyncLoop);
  (void)add(loop, 1700000000000);
  const HistoryFileStamp before = history_file_stamp(db_path);
  const std::string db_bytes = test::read_file(db_path);
  const std::string name = add(loop, 1700000000001);
  EXPECT_EQ(test::read_file(db_path), db_bytes);
  EXPECT_NE(history_file_stamp(db_path), before);
  EXPECT_GT(history_file_stamp(db_path).log_size, 0u);

  HistoryStore reader = open();
  EXPECT_EQ(history_clip_names(reader).size(), 2u);
  if (!test::find_program("sqlite3")) GTEST_SKIP() << "sqlite3 not installed";
  EXPECT_EQ(test::history_rows_named(db_path, name), 1);
}

// A deleted clip's sealed bytes are written before the delete into the log; after each way of
// deleting, they are in neither the file nor its log.
TEST_F(HistoryConnection, NoDeletedClipIsLeftInTheFileOrItsLog) {
  struct Case {
    const char* what;
    std::function<void(HistoryStore&, const std::string&)> remove;
  };
  const std::vector<Case> cases = {
      {"one clip", [](HistoryStore& s, const std::string& name) { history_delete_clip(s, name); }},
      {"all clips", [](HistoryStore& s, const std::string&) { history_clear_all(s); }},
      {"the limits pass",
       [](HistoryStore& s, const std::string&) {
         const HistoryLimits limits{.history_limit = 1, .current_ms = 1700000009000};
         EXPECT_EQ(history_enforce_limits(s, limits).removed.size(), 1u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(db_path.parent_path(), ec);
    HistoryStore s = open(HistoryOpenRole::kSyncLoop);
    const auto gone = test::sealed_clip(1700000000000, "image/png", 4000);
    history_insert_clip(s, gone.name, 1700000000000, gone.raw, false, false);
    (void)add(s, 1700000005000, "image/png", 4000, 1);
    ASSERT_GT(pieces_on_disk(gone.raw), 4);
    ASSERT_GT(history_file_stamp(db_path).log_size, 0u);
    c.remove(s, gone.name);
    EXPECT_EQ(pieces_on_disk(gone.raw), 0);
    EXPECT_EQ(history_file_stamp(db_path).log_size, 0u);
  }
}

}  // namespace
}  // namespace kst::history
