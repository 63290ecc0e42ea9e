/*
 * Checks how SQLite failures become CoreError values. sqlite_io_kind maps a result code on its
 * own, while sqlite_core_error also weighs the system errno and keeps SQLite's message.
 */
#include "core/sqlite/sqlite_error.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>

namespace kst::sqlite {
namespace {

TEST(SqliteError, ResultCodesMapToIoKinds) {
  // Extended codes such as SQLITE_BUSY_SNAPSHOT hold the primary code in their low byte, and they
  // must map to a kind as well as plain ones do.
  const struct {
    int code;
    IoKind kind;
  } cases[] = {
      {SQLITE_BUSY, IoKind::ResourceBusy},           {SQLITE_LOCKED, IoKind::ResourceBusy},
      {SQLITE_BUSY_SNAPSHOT, IoKind::ResourceBusy},  {SQLITE_FULL, IoKind::StorageFull},
      {SQLITE_READONLY, IoKind::ReadOnlyFilesystem}, {SQLITE_CORRUPT, IoKind::InvalidData},
      {SQLITE_NOTADB, IoKind::InvalidData},          {SQLITE_CONSTRAINT_PRIMARYKEY, IoKind::InvalidInput},
      {SQLITE_IOERR_WRITE, IoKind::Other},           {SQLITE_NOMEM, IoKind::OutOfMemory},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlite_io_kind(c.code), c.kind) << c.code;
}

TEST(SqliteError, AnOsLevelFailureTakesTheSystemErrorAndKeepsSqlitesText) {
  // By its code alone SQLITE_IOERR_WRITE maps to Other; here ENOSPC refines it to StorageFull.
  const CoreError e = sqlite_core_error({SQLITE_IOERR_WRITE, ENOSPC, "disk I/O error"});
  EXPECT_EQ(e.code, CoreErrorCode::Io);
  EXPECT_EQ(e.io.kind, IoKind::StorageFull);
  EXPECT_EQ(e.io.os_code, ENOSPC);
  EXPECT_EQ(core_error_fmt(e), "io error: disk I/O error");
  // A busy failure names no OS error, whatever errno held.
  EXPECT_EQ(sqlite_core_error({SQLITE_BUSY, EACCES, "database is locked"}).io.kind, IoKind::ResourceBusy);
  EXPECT_EQ(sqlite_message(sqlite_error({SQLITE_BUSY, 0, "database is locked"})), "database is locked");
}

}  // namespace
}  // namespace kst::sqlite
