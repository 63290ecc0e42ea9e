#pragma once
// The usage database usage.db (table usage_daily) and the usage store that records go to.
// Start-up opens the file, falls back to an in-memory database, or runs without one; the
// application state holds the store and hands it to whoever records or resets usage.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::desktop::usage {

// One open database connection, closed when the last holder lets go.
class UsageDb {
 public:
  explicit UsageDb(sqlite3* db) : db_(db) {}
  ~UsageDb() { sqlite3_close(db_); }
  UsageDb(const UsageDb&) = delete;
  UsageDb& operator=(const UsageDb&) = delete;
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_;
};

// Creates the parent folder (errors ignored), opens or creates the database, its table and index.
// A row is this device's own by its is_own mark, not by the id it is filed under, so a reset's new
// id leaves the earlier rows own. A file from before that mark gets it on the rows filed under
// `device_id`.
Result<std::unique_ptr<UsageDb>> usage_db_create(const std::filesystem::path& path, std::string_view device_id);
// The same table in an in-memory database.
Result<std::unique_ptr<UsageDb>> usage_db_open();

// The shared usage store: a database or none (usage disabled), and this device's id.
struct UsageStore {
  std::mutex m;
  std::unique_ptr<UsageDb> db;
  std::string device_id;
};

}  // namespace kst::desktop::usage
