#include "desktop/usage/usage_db.hpp"

namespace kst::desktop::usage {
namespace {

constexpr const char* kUsageSchema =
    "CREATE TABLE IF NOT EXISTS usage_daily ("
    " device_id TEXT NOT NULL, day INTEGER NOT NULL, category TEXT NOT NULL, transport TEXT NOT NULL,"
    " direction TEXT NOT NULL, bytes INTEGER NOT NULL DEFAULT 0, count INTEGER NOT NULL DEFAULT 0,"
    " reported_at INTEGER NOT NULL DEFAULT 0, dirty INTEGER NOT NULL DEFAULT 1,"
    " PRIMARY KEY (device_id, day, category, transport, direction))";

Result<std::unique_ptr<UsageDb>> usage_db_open_at(const std::string& name) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  auto db = std::make_unique<UsageDb>(raw);
  if (rc != SQLITE_OK) return Error(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  char* err = nullptr;
  if (sqlite3_exec(raw, kUsageSchema, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(raw);
    sqlite3_free(err);
    return Error(text);
  }
  return db;
}

}  // namespace

Result<std::unique_ptr<UsageDb>> usage_db_create(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return usage_db_open_at(path.string());
}

Result<std::unique_ptr<UsageDb>> usage_db_open() { return usage_db_open_at(":memory:"); }

}  // namespace kst::desktop::usage
