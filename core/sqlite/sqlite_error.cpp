/*
 * Turns a SQLite result into the engine's error value and reads the text back out.
 * `sqlite_error_of` gathers code, errno and message from the connection, `sqlite_core_error`
 * chooses the kind from them, and `sqlite_error` wraps the result.
 */
#include "core/sqlite/sqlite_error.hpp"

#include <sqlite3.h>

namespace kst::sqlite {

IoKind sqlite_io_kind(int result_code) {
  // The low byte of an extended code is its primary code: 517 (SQLITE_BUSY_SNAPSHOT) & 0xff is 5,
  // SQLITE_BUSY.
  switch (result_code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return IoKind::ResourceBusy;
    case SQLITE_NOMEM:
      return IoKind::OutOfMemory;
    case SQLITE_READONLY:
      return IoKind::ReadOnlyFilesystem;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return IoKind::PermissionDenied;
    case SQLITE_INTERRUPT:
      return IoKind::Interrupted;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_MISMATCH:
      return IoKind::InvalidData;
    case SQLITE_FULL:
      return IoKind::StorageFull;
    case SQLITE_CANTOPEN:
      return IoKind::NotFound;
    case SQLITE_TOOBIG:
      return IoKind::FileTooLarge;
    case SQLITE_ERROR:
    case SQLITE_CONSTRAINT:
    case SQLITE_RANGE:
    case SQLITE_MISUSE:
      return IoKind::InvalidInput;
    default:
      return IoKind::Other;
  }
}

CoreError sqlite_core_error(const SqliteFailure& failure) {
  IoFailure io;
  const int primary = failure.code & 0xff;
  // Behind an I/O-level failure the operating system's error says more than SQLite's code.
  const bool os_level = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL;
  // With errno 0 the kind falls back to SQLite's code, so a plain SQLITE_IOERR becomes `Other`.
  if (os_level && failure.system_errno != 0) {
    io.kind = io_kind_from_errno(failure.system_errno);
    io.os_code = failure.system_errno;
  } else {
    io.kind = sqlite_io_kind(failure.code);
  }
  io.text = failure.message;
  return CoreError::from_io(std::move(io));
}

Error sqlite_error(const SqliteFailure& failure) { return core_error(sqlite_core_error(failure)); }

std::string sqlite_message(const Error& err) {
  if (const CoreError* e = as_core_error(err); e != nullptr && e->code == CoreErrorCode::Io) return e->io.text;
  return err.to_string();
}

Error sqlite_error_of(sqlite3* db, int rc) {
  SqliteFailure f;
  f.code = rc;
  if (db != nullptr) {
    f.code = sqlite3_extended_errcode(db);
    // The connection's code is kept only as a refinement of `rc`: 517 refines 5, but a code of
    // another family describes some other failure, so `rc` wins.
    if ((f.code & 0xff) != (rc & 0xff)) f.code = rc;
    f.system_errno = sqlite3_system_errno(db);
    f.message = sqlite3_errmsg(db);
  } else {
    f.message = sqlite3_errstr(rc);
  }
  return sqlite_error(f);
}

}  // namespace kst::sqlite
