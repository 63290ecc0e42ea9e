/*
 * Runs SQL on one SQLite handle and turns its result codes into core errors. prepare() takes a
 * statement out of the idle list or compiles a new one; the caller binds, steps and reads columns,
 * and the destructor puts the statement back for the next prepare() of the same text. Handle and
 * list sit in one heap object that the connection owns and its statements point to. The
 * transaction classes work through exec() and ask SQLite whether a transaction is open, since
 * SQLite can end one by itself after some errors.
 */
#include "core/sqlite/connection.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>
#include <list>

#include "core/sqlite/sqlite_error.hpp"

namespace kst::sqlite {

// The connection and its idle statements; statements point here, so it stays put when the
// Connection object moves.
struct Statement::Owner {
  struct Idle {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  sqlite3* db = nullptr;
  std::size_t capacity = 16;
  std::list<Idle> idle;  // most recently returned first

  ~Owner() {
    // Idle statements are finalized before the close: sqlite3_close_v2 keeps a handle alive as
    // long as a statement on it remains.
    for (auto& e : idle) sqlite3_finalize(e.stmt);
    sqlite3_close_v2(db);
  }
  // Takes ownership of the statement, which must already be reset. With a capacity of 16, a 17th
  // idle statement pushes out the one returned longest ago; with 0, the statement just added is
  // finalized at once.
  void give_back(std::string sql, sqlite3_stmt* stmt) {
    idle.push_front({std::move(sql), stmt});
    while (idle.size() > capacity) {
      sqlite3_finalize(idle.back().stmt);
      idle.pop_back();
    }
  }
};

namespace {

Error sqlite_misuse(std::string message) {
  SqliteFailure f;
  f.code = SQLITE_MISUSE;
  f.message = std::move(message);
  return sqlite_error(f);
}

std::string_view sqlite_type_word(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real number";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "null";
  }
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept
    : owner_(o.owner_), sql_(std::move(o.sql_)), stmt_(std::exchange(o.stmt_, nullptr)) {}

Statement::~Statement() {
  // A moved-from statement holds null and has nothing to give back.
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  // A reset alone keeps the bound values, which would otherwise reach the next user of the cached
  // statement.
  sqlite3_clear_bindings(stmt_);
  owner_->give_back(std::move(sql_), stmt_);
}

// SQLite refuses a bind on a statement that has been stepped and not reset, and an index outside
// the statement's parameters; both come back as errors.
Status Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return sqlite_error_of(owner_->db, rc);
  return {};
}

Status Statement::bind(int index, std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A plain cast would turn 9223372036854775808 into a negative number; it is stored as
  // 9223372036854775807 instead.
  return bind(index, static_cast<std::int64_t>(value > kMax ? kMax : value));
}

Status Statement::bind(int index, std::string_view text) {
  // A view of a zero-length text may carry a null pointer, which SQLite would bind as NULL.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // away before step().
  const int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return sqlite_error_of(owner_->db, rc);
  return {};
}

Status Statement::bind(int index, const std::optional<std::string>& text) {
  // None becomes NULL, while a present but empty string stays a zero-length text.
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Status Statement::bind(int index, ByteView blob) {
  // Gives an empty blob a non-null address, as SQLite binds a null pointer as NULL. With size 0
  // the byte is never read.
  static const std::uint8_t kEmpty = 0;
  const void* data = blob.data() != nullptr ? static_cast<const void*>(blob.data()) : &kEmpty;
  const int rc = sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return sqlite_error_of(owner_->db, rc);
  return {};
}

Status Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return sqlite_error_of(owner_->db, rc);
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error_of(owner_->db, rc);
}

Result<std::int64_t> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row.ok()) {
      // Ends the failed run, so the statement can be bound and run again; step() has already built
      // the error.
      sqlite3_reset(stmt_);
      return std::move(row).error();
    }
    if (!*row) break;
  }
  const auto changed = static_cast<std::int64_t>(sqlite3_changes64(owner_->db));
  sqlite3_reset(stmt_);
  return changed;
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return ColumnType::kInteger;
    case SQLITE_FLOAT:
      return ColumnType::kFloat;
    case SQLITE_TEXT:
      return ColumnType::kText;
    case SQLITE_BLOB:
      return ColumnType::kBlob;
    default:
      return ColumnType::kNull;
  }
}

Error Statement::column_type_error(int column, std::string_view wanted) const {
  SqliteFailure f;
  f.code = SQLITE_MISMATCH;
  // Columns count from 0, unlike parameters. A message reads like "column 2 (name) holds null, not
  // text".
  const char* name = sqlite3_column_name(stmt_, column);
  f.message = fmt::format("column {} ({}) holds {}, not {}", column, name != nullptr ? name : "?",
                          sqlite_type_word(sqlite3_column_type(stmt_, column)), wanted);
  return sqlite_error(f);
}

Result<std::int64_t> Statement::column_int(int column) const {
  // The type is checked before the read because SQLite would otherwise convert quietly, for
  // example NULL to 0.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return column_type_error(column, "an integer");
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::string> Statement::column_text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return column_type_error(column, "text");
  const auto* p = sqlite3_column_text(stmt_, column);
  // The length is asked for after the text was fetched, so it counts the bytes of that UTF-8 form,
  // and zero bytes inside the text are kept.
  const int n = sqlite3_column_bytes(stmt_, column);
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

Result<Bytes> Statement::column_blob(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return column_type_error(column, "a blob");
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  // SQLite returns a null pointer for a zero-length blob.
  if (p == nullptr) return Bytes{};
  return Bytes(p, p + n);
}

Result<std::optional<std::string>> Statement::column_opt_text(int column) const {
  // NULL has to be caught first, since column_text() refuses it.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>{};
  KST_TRY(std::string text, column_text(column));
  return std::optional<std::string>{std::move(text)};
}

// ---- Connection ----

Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
  Connection c;
  c.owner_ = std::make_unique<Statement::Owner>();
  c.owner_->capacity = options.statement_cache;
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &c.owner_->db, kFlags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails; the error is built while it is
    // still open, and the owner closes it on return.
    Error e = sqlite_error_of(c.owner_->db, rc);
    return std::move(e).context(fmt::format("opening {}", path.string()));
  }
  sqlite3_extended_result_codes(c.owner_->db, 1);
  sqlite3_busy_timeout(c.owner_->db, options.busy_timeout_ms);
  return c;
}

Connection::Connection(Connection&&) noexcept = default;
// The connection assigned to loses its old owner here, so no statement from it may still be alive.
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

sqlite3* Connection::handle() const { return owner_->db; }

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise. Statements that ran
  // before a failing one are not undone, unless a surrounding transaction is rolled back.
  const std::string text(sql);
  const int rc = sqlite3_exec(owner_->db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqlite_error_of(owner_->db, rc);
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  auto& idle = owner_->idle;
  for (auto it = idle.begin(); it != idle.end(); ++it) {
    // The match is on the exact text, so a different space means a separate statement. A statement
    // in use is not in the list; preparing its text again meanwhile compiles a second, independent
    // one.
    if (it->sql == sql) {
      Statement st(owner_.get(), std::move(it->sql), it->stmt);
      idle.erase(it);
      return st;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v3(owner_->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return sqlite_error_of(owner_->db, rc);
  // SQLite reports success with a null statement for text that is empty or only a comment.
  if (stmt == nullptr) return sqlite_misuse("empty statement");
  Statement st(owner_.get(), std::string(sql), stmt);
  // One statement only: a second one would silently never run.
  for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
      return sqlite_misuse("more than one statement in one prepare");
    }
  }
  return st;
}

Result<std::int64_t> Connection::user_version() {
  KST_TRY(const auto v, query_int("PRAGMA user_version"));
  return v.value_or(0);
}

Status Connection::set_user_version(std::int32_t value) { return exec(fmt::format("PRAGMA user_version = {}", value)); }

std::int64_t Connection::total_changes() const {
  return static_cast<std::int64_t>(sqlite3_total_changes64(owner_->db));
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(owner_->db) == 0; }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& db) {
  // IMMEDIATE takes the write lock now, so a busy database shows up here and not at the first
  // write.
  KST_TRY_STATUS(db.exec("BEGIN IMMEDIATE"));
  return Transaction(&db);
}

Transaction::~Transaction() {
  // The check avoids a ROLLBACK that would fail when SQLite has already rolled back.
  if (db_ != nullptr && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

Status Transaction::commit() {
  // Cleared before the COMMIT, so the destructor does nothing afterwards and a second commit() is
  // an error. After a failed commit the work must be redone from begin().
  Connection* db = std::exchange(db_, nullptr);
  if (db == nullptr) return sqlite_misuse("transaction already finished");
  Status s = db->exec("COMMIT");
  // A failed COMMIT can leave the transaction open (busy); it must not stay open.
  if (!s.ok() && db->in_transaction()) (void)db->exec("ROLLBACK");
  return s;
}

// ---- ReadTransaction ----

ReadTransaction::ReadTransaction(Connection& db) {
  // db_ stays null inside an outer transaction, so the destructor leaves that one open.
  if (!db.in_transaction() && db.exec("BEGIN").ok()) db_ = &db;
}

ReadTransaction::~ReadTransaction() {
  if (db_ == nullptr || !db_->in_transaction()) return;
  if (!db_->exec("COMMIT").ok() && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

}  // namespace kst::sqlite
