/*
 * Runs the SQLite wrapper against real database files: values go in through bound parameters and
 * come out through typed reads, transactions end by commit or by going out of scope, and failures
 * carry an IoKind with SQLite's own text. Each test gets a fresh folder from the fixture. Tests
 * that open two connections reach the same file through both, which is how locking and shared
 * state are observed.
 */
#include "core/sqlite/connection.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::sqlite {
namespace {

class SqliteConnection : public testing::Test {
 protected:
  // Each call opens the same t.db, so two calls in one test give two connections to one database.
  // The ASSERT macros need a void function, hence EXPECT here.
  Connection open_db(OpenOptions o = {}) {
    auto c = Connection::open(dir / "t.db", o);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().to_string());
    return std::move(c).value();
  }
  // Outlives the connections, which are locals of the test bodies and close before the fixture is
  // destroyed.
  test::TempDir dir;
};

TEST_F(SqliteConnection, ValuesRoundTripThroughBoundParametersAndTypedReads) {
  Connection db = open_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (i INTEGER, s TEXT, b BLOB, n TEXT)").ok());
  {
    auto st = db.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
    ASSERT_TRUE(st.ok());
    // A text holding a quote and a NUL byte goes in as a value, never as SQL.
    const std::string text("it's\0x'); DROP TABLE t; --", 26);
    // Arguments fill ?1 to ?4 in order, and the empty optional is stored as NULL. The text was
    // built with its length, 26, because a plain C string would end at the NUL after "it's".
    ASSERT_TRUE(st->bind_all(std::int64_t{-7}, text, to_bytes("\x01\x02"), std::optional<std::string>{}).ok());
    auto n = st->run();
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 1);
  }
  auto st = db.prepare("SELECT i, s, b, n FROM t");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->column_int(0), -7);
  // All 26 bytes must come back; a read that stopped at the NUL would give 4.
  EXPECT_EQ(st->column_text(1)->size(), 26u);
  EXPECT_EQ(*st->column_blob(2), to_bytes("\x01\x02"));
  EXPECT_EQ(*st->column_opt_text(3), std::nullopt);
  EXPECT_FALSE(*st->step());
}

TEST_F(SqliteConnection, TypedReadsRefuseAnotherType) {
  Connection db = open_db();
  // One column for each storage class: text, integer, blob, NULL and real. SQLite's own column
  // functions would convert, giving 0 for 'text' read as an integer, so the refusal has to come
  // from the wrapper's type check.
  auto st = db.prepare("SELECT 'text', 1, x'00', NULL, 1.5");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(*st->step());
  EXPECT_FALSE(st->column_int(0).ok());
  EXPECT_FALSE(st->column_text(1).ok());
  EXPECT_FALSE(st->column_text(2).ok());
  EXPECT_FALSE(st->column_blob(0).ok());
  EXPECT_FALSE(st->column_int(3).ok());
  // The optional read accepts NULL, but a real number is still the wrong type for it.
  EXPECT_FALSE(st->column_opt_text(4).ok());
  const auto err = st->column_int(0).error();
  ASSERT_NE(as_core_error(err), nullptr);
  EXPECT_EQ(as_core_error(err)->io.kind, IoKind::kInvalidData);
}

TEST_F(SqliteConnection, AnU64AboveTheSignedRangeBindsAsTheLargestInteger) {
  Connection db = open_db();
  // SQLite integers are signed 64-bit. 2^64 - 1 is clamped to 2^63 - 1, where a plain cast would
  // have stored -1.
  auto v = db.query_int("SELECT ?1", std::uint64_t{0xffffffffffffffff});
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(**v, std::numeric_limits<std::int64_t>::max());
}

TEST_F(SqliteConnection, ACachedStatementComesBackResetWithoutBindings) {
  Connection db = open_db({.busy_timeout_ms = 5000, .statement_cache = 2});
  {
    auto st = db.prepare("SELECT ?1");
    ASSERT_TRUE(st.ok() && st->bind(1, std::int64_t{5}).ok());
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->column_int(0), 5);
  }  // dropped with a row still pending
  // The same text can be served from the cache. Resetting a statement in SQLite keeps its
  // bindings, so they must be cleared separately, or this step would read the earlier 5 instead of
  // NULL.
  auto st = db.prepare("SELECT ?1");
  ASSERT_TRUE(st.ok() && *st->step());
  EXPECT_EQ(st->column_type(0), ColumnType::kNull);
  // The same text twice at once: the second is a preparation of its own.
  auto other = db.prepare("SELECT ?1");
  // The first statement is still in use, so binding 9 here must not reach it; the last check reads
  // its row again to prove that.
  ASSERT_TRUE(other.ok() && other->bind(1, std::int64_t{9}).ok() && *other->step());
  EXPECT_EQ(*other->column_int(0), 9);
  EXPECT_EQ(st->column_type(0), ColumnType::kNull);
}

TEST_F(SqliteConnection, OneStatementPerPrepareAndErrorsCarrySqlitesMessage) {
  Connection db = open_db();
  // SQLite compiles the first statement and leaves the rest of the text over. The wrapper refuses
  // such text, so that the second statement is not dropped silently.
  EXPECT_FALSE(db.prepare("SELECT 1; SELECT 2").ok());
  auto bad = db.prepare("SELECT * FROM missing");
  ASSERT_FALSE(bad.ok());
  const CoreError* e = as_core_error(bad.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, CoreErrorCode::kIo);
  EXPECT_EQ(e->io.text, "no such table: missing");
}

TEST_F(SqliteConnection, ATransactionDroppedWithoutCommitRollsBack) {
  Connection db = open_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (i INTEGER)").ok());
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)").ok());
  }
  // The transaction went out of scope with its insert pending, so the table is empty again. The
  // second block differs by its commit, and its row stays.
  EXPECT_EQ(**db.query_int("SELECT COUNT(*) FROM t"), 0);
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(**db.query_int("SELECT COUNT(*) FROM t"), 1);
}

TEST_F(SqliteConnection, ABusyFileIsAResourceBusyFailure) {
  // With a zero timeout the locked file is reported at once instead of after a wait.
  Connection a = open_db({.busy_timeout_ms = 0, .statement_cache = 4});
  Connection b = open_db({.busy_timeout_ms = 0, .statement_cache = 4});
  ASSERT_TRUE(a.exec("CREATE TABLE t (i INTEGER)").ok());
  // Nothing is written through `a` after this, so the begin itself must take the write lock. A
  // deferred BEGIN would hold no lock yet, and the insert through `b` would succeed.
  auto tx = Transaction::begin(a);
  ASSERT_TRUE(tx.ok());
  auto s = b.exec("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(as_core_error(s.error())->io.kind, IoKind::kResourceBusy);
  EXPECT_EQ(as_core_error(s.error())->io.text, "database is locked");
}

// A read transaction holds the read lock from its first read to its end (another connection
// cannot commit meanwhile, and can right after), and inside a transaction already open it
// neither commits nor rolls back the outer one.
TEST_F(SqliteConnection, AReadTransactionHoldsTheLockUntilItEnds) {
  Connection a = open_db({.busy_timeout_ms = 0, .statement_cache = 4});
  Connection b = open_db({.busy_timeout_ms = 0, .statement_cache = 4});
  ASSERT_TRUE(a.exec("CREATE TABLE t (i INTEGER)").ok());
  {
    ReadTransaction read(a);
    EXPECT_TRUE(a.in_transaction());
    // This first read is what takes the lock; the insert through `b` must come after it to be
    // refused.
    EXPECT_EQ(**a.query_int("SELECT COUNT(*) FROM t"), 0);
    EXPECT_FALSE(b.exec("INSERT INTO t VALUES (1)").ok());
  }
  EXPECT_FALSE(a.in_transaction());
  EXPECT_TRUE(b.exec("INSERT INTO t VALUES (1)").ok());

  auto tx = Transaction::begin(a);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(a.exec("INSERT INTO t VALUES (2)").ok());
  { ReadTransaction inner(a); }
  EXPECT_TRUE(a.in_transaction());
  ASSERT_TRUE(tx->commit().ok());
  // One row came from `b` after the read transaction ended, the other from the outer transaction
  // of `a`.
  EXPECT_EQ(**b.query_int("SELECT COUNT(*) FROM t"), 2);
}

TEST_F(SqliteConnection, AFolderThatIsNotThereFailsToOpen) {
  // SQLite creates a missing database file but not the folders above it, and opening does not add
  // them either.
  auto c = Connection::open(dir / "no" / "such" / "t.db");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(as_core_error(c.error())->io.kind, IoKind::kNotFound);
}

TEST_F(SqliteConnection, UserVersionIsSeenByAnotherConnection) {
  Connection a = open_db();
  Connection b = open_db();
  // The version lives in the database file, so `b`, opened before the change, has to see it too.
  ASSERT_TRUE(a.set_user_version(3).ok());
  EXPECT_EQ(*b.user_version(), 3);
}

}  // namespace
}  // namespace kst::sqlite
