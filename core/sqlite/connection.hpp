#pragma once
// A thin RAII layer over one SQLite connection: statements prepared once and kept in a small cache,
// values only ever bound as parameters (SQL text is always the program's own), typed column reads
// that refuse a value of another type, and every failure as a core error (sqlite_error.hpp).
//
// A connection is used by one thread at a time; it does no locking of its own. A `Statement` must
// not outlive the connection it came from.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kst::sqlite {

struct OpenOptions {
  int busy_timeout_ms = 5000;
  std::size_t statement_cache = 16;  // idle prepared statements kept for reuse
};

enum class ColumnType : std::uint8_t { kInteger, kFloat, kText, kBlob, kNull };

class Connection;

class Statement {
 public:
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Resets the statement and hands it back to its connection's cache.
  ~Statement();

  // Parameters are numbered from 1. A u64 above the largest signed 64-bit value binds as that
  // largest value (SQLite integers are signed).
  Status bind(int index, std::int64_t value);
  Status bind(int index, std::uint64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::optional<std::string>& text);
  Status bind(int index, ByteView blob);
  Status bind(int index, const Bytes& blob) { return bind(index, ByteView(blob)); }
  Status bind_null(int index);
  // Binds each value to parameters 1, 2, 3... in order.
  template <class... A>
  Status bind_all(const A&... values) {
    int index = 0;
    Status s;
    (void)((s = bind(++index, values), s.ok()) && ...);
    return s;
  }

  // Advances to the next row: true when one is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end (for statements that change rows), resets the statement for another run
  // (bindings kept) and answers the number of rows changed.
  Result<std::int64_t> run();
  // Back to before the first step, bindings cleared.
  void reset();

  ColumnType column_type(int column) const;
  // Each read fails when the column holds a value of another type (NULL included).
  Result<std::int64_t> column_int(int column) const;
  Result<std::string> column_text(int column) const;
  Result<Bytes> column_blob(int column) const;
  // NULL reads as none; any type but text (or NULL) fails.
  Result<std::optional<std::string>> column_opt_text(int column) const;

 private:
  friend class Connection;
  struct Owner;
  Statement(Owner* owner, std::string sql, sqlite3_stmt* stmt) : owner_(owner), sql_(std::move(sql)), stmt_(stmt) {}
  Error column_type_error(int column, std::string_view wanted) const;

  Owner* owner_;
  std::string sql_;
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  // Opens the file read-write, creating it when missing (URI names allowed, no SQLite connection
  // mutex), with extended result codes and the busy timeout.
  static Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs the program's own SQL text, one or several statements, without parameters.
  Status exec(std::string_view sql);
  // A prepared form of one statement, from the cache when it has one.
  Result<Statement> prepare(std::string_view sql);
  // Prepares, binds the values and answers the first column of the first row (none without a row).
  template <class... A>
  Result<std::optional<std::int64_t>> query_int(std::string_view sql, const A&... values) {
    KST_TRY(Statement st, prepare(sql));
    KST_TRY_STATUS(st.bind_all(values...));
    KST_TRY(const bool row, st.step());
    if (!row) return std::optional<std::int64_t>{};
    KST_TRY(const std::int64_t v, st.column_int(0));
    return std::optional<std::int64_t>{v};
  }

  // The header's user_version field. Its value is an integer the program computed, written in the
  // pragma's text (pragmas take no parameters).
  Result<std::int64_t> user_version();
  Status set_user_version(std::int32_t value);
  // Rows changed by this connection since it opened.
  std::int64_t total_changes() const;
  bool in_transaction() const;

  sqlite3* handle() const;

 private:
  Connection() = default;
  std::unique_ptr<Statement::Owner> owner_;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when dropped without a commit.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& db);
  Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection* db) : db_(db) {}
  Connection* db_;
};

// BEGIN (deferred) ... COMMIT around a run of reads: the file's lock is taken by the first read
// and held to the end, instead of taken, checked and dropped by every statement. Keep the run
// short: while it lasts, another connection's commit waits. Does nothing when the connection is
// already in a transaction; a failure to begin only leaves the reads on their own.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& db);
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction();

 private:
  Connection* db_ = nullptr;  // set when this one began the transaction
};

}  // namespace kst::sqlite
