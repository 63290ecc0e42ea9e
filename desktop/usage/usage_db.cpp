#include "desktop/usage/usage_db.hpp"

namespace kst::desktop::usage {
namespace {

constexpr const char* kUsageTable =
    "CREATE TABLE IF NOT EXISTS usage_daily ("
    " device_id TEXT NOT NULL, day INTEGER NOT NULL, category TEXT NOT NULL, transport TEXT NOT NULL,"
    " direction TEXT NOT NULL, bytes INTEGER NOT NULL DEFAULT 0, count INTEGER NOT NULL DEFAULT 0,"
    " is_own INTEGER NOT NULL DEFAULT 0, dirty INTEGER NOT NULL DEFAULT 0, reported_at INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (device_id, day, category, transport, direction))";
constexpr const char* kUsageIndex = "CREATE INDEX IF NOT EXISTS usage_daily_day ON usage_daily(day)";

Status usage_exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return {};
  std::string text = err ? err : sqlite3_errmsg(db);
  sqlite3_free(err);
  return Error(text);
}

bool usage_has_own_column(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info('usage_daily') WHERE name = 'is_own'", -1, &st,
                         nullptr) == SQLITE_OK)
    found = sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return found;
}

// A file from before rows were marked own or received: this device's rows were those filed under
// its id, so they become its own; the rest came from peers.
Status usage_mark_own_rows(sqlite3* db, std::string_view device_id) {
  KST_TRY_STATUS(usage_exec(db, "BEGIN"));
  Status added = usage_exec(db, "ALTER TABLE usage_daily ADD COLUMN is_own INTEGER NOT NULL DEFAULT 0");
  if (added) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE usage_daily SET is_own = 1 WHERE device_id = ?1", -1, &st, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(st, 1, device_id.data(), static_cast<int>(device_id.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(st) != SQLITE_DONE) added = Error(sqlite3_errmsg(db));
    } else {
      added = Error(sqlite3_errmsg(db));
    }
    sqlite3_finalize(st);
  }
  if (!added) {
    (void)usage_exec(db, "ROLLBACK");
    return added;
  }
  return usage_exec(db, "COMMIT");
}

Result<std::unique_ptr<UsageDb>> usage_db_open_at(const std::string& name, std::string_view device_id) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  auto db = std::make_unique<UsageDb>(raw);
  if (rc != SQLITE_OK) return Error(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  // A count is a commit that appends to the log without a flush: counted after each clip sent or
  // received, a flushed commit (the journal, the file and its folder) held up the next clip on the
  // thread that counted it. A machine crash loses at most the last counts.
  KST_TRY_STATUS(usage_exec(raw, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL"));
  KST_TRY_STATUS(usage_exec(raw, kUsageTable));
  // The table of an older file has no is_own column.
  if (!usage_has_own_column(raw)) KST_TRY_STATUS(usage_mark_own_rows(raw, device_id));
  KST_TRY_STATUS(usage_exec(raw, kUsageIndex));
  return db;
}

}  // namespace

Result<std::unique_ptr<UsageDb>> usage_db_create(const std::filesystem::path& path, std::string_view device_id) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return usage_db_open_at(path.string(), device_id);
}

Result<std::unique_ptr<UsageDb>> usage_db_open() { return usage_db_open_at(":memory:", {}); }

}  // namespace kst::desktop::usage
