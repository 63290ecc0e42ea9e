/*
 * Sets up SQLite connections for the history database, empties its write-ahead log on request, and
 * takes a stamp of both files from the file system alone, without a query.
 */
#include "core/history/history_connection.hpp"

#include <system_error>

namespace kst::history {

namespace {

void stamp_of(const std::filesystem::path& p, std::uintmax_t& size, std::int64_t& written) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  if (ec) return;
  const auto t = std::filesystem::last_write_time(p, ec);
  if (ec) return;
  // Assigned only after both lookups succeed, so a file that cannot be read, such as a log that
  // does not exist, leaves the caller's values untouched instead of pairing a new size with an old
  // time.
  size = n;
  written = t.time_since_epoch().count();
}

}  // namespace

void history_connection_settings(sqlite::Connection& db) {
  (void)db.exec("PRAGMA journal_mode = WAL");
  (void)db.exec("PRAGMA synchronous = NORMAL");
  (void)db.exec("PRAGMA secure_delete = 1");
}

bool history_wipe_log(sqlite::Connection& db) {
  if (db.in_transaction()) return false;
  // One row: 1 in its first column when a reader held the log and it was not cut.
  const auto blocked = db.query_int("PRAGMA wal_checkpoint(TRUNCATE)");
  return blocked.ok() && blocked->value_or(0) == 0;
}

HistoryFileStamp history_file_stamp(const std::filesystem::path& db) {
  HistoryFileStamp s;
  stamp_of(db, s.db_size, s.db_written);
  stamp_of(std::filesystem::path(db.string() + "-wal"), s.log_size, s.log_written);
  return s;
}

}  // namespace kst::history
