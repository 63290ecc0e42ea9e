#pragma once
// The one path from SQLite's failures into the engine's failure value. A database failure is an
// `Io` core error: its kind follows SQLite's result code (busy, full, read-only, corrupt...) or the
// operating system's error behind it, and its text is SQLite's own message, so callers and logs see
// "database is locked" and the commands classify it like any other storage failure.

#include <string>

#include "core/base/result.hpp"
#include "core/error/core_error.hpp"

struct sqlite3;

namespace kst::sqlite {

// What SQLite reported: its (extended) result code, the OS error behind an I/O failure (0: none)
// and its message.
struct SqliteFailure {
  int code = 0;
  int system_errno = 0;
  std::string message;
};

IoKind sqlite_io_kind(int result_code);
CoreError sqlite_core_error(const SqliteFailure& failure);
Error sqlite_error(const SqliteFailure& failure);

// SQLite's own message inside a failure from this module ("database is locked"); the whole
// chain's text for any other failure.
std::string sqlite_message(const Error& err);

// The connection's last failure (message, extended code, errno), for a call that returned `rc`.
Error sqlite_error_of(sqlite3* db, int rc);

}  // namespace kst::sqlite
