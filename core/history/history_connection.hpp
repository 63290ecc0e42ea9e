#pragma once
// How every connection to history.db is set up, and what keeps deleted clips out of its write-ahead
// log. The file is in WAL mode with synchronous = NORMAL: a commit appends to history.db-wal and
// returns without a flush, so a crash of the program loses nothing and one of the machine may lose
// the last commits, never the file. With secure_delete on, a deleted row's bytes are zeroed in the
// pages written after the delete, but the log still holds the frames written before it until a
// checkpoint copies the zeroed pages back and the log is cut to nothing.

#include <cstdint>
#include <filesystem>

#include "core/sqlite/connection.hpp"

namespace kst::history {

// WAL mode (an older file in rollback-journal mode switches here, once), synchronous = NORMAL and
// secure_delete. Failures are left: the file stays readable in whatever mode it has.
void history_connection_settings(sqlite::Connection& db);

// After a delete of clip rows: folds the log into the file and truncates it, so no frame holding a
// deleted clip is left in history.db-wal. Does nothing inside a transaction (the caller's commit
// comes first). False when a reader kept the log from being cut within the busy timeout.
bool history_wipe_log(sqlite::Connection& db);

// What changes with every commit, by any connection: the size and write time of history.db and of
// its log (a commit reaches the file itself only at a checkpoint).
struct HistoryFileStamp {
  std::uintmax_t db_size = 0;
  std::int64_t db_written = 0;
  std::uintmax_t log_size = 0;
  std::int64_t log_written = 0;
  friend bool operator==(const HistoryFileStamp&, const HistoryFileStamp&) = default;
};
HistoryFileStamp history_file_stamp(const std::filesystem::path& db);

}  // namespace kst::history
