#include "core/sqlite/sqlite_error.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>

namespace kst::sqlite {
namespace {

TEST(SqliteError, ResultCodesMapToIoKinds) {
  const struct {
    int code;
    IoKind kind;
  } cases[] = {
      {SQLITE_BUSY, IoKind::kResourceBusy},           {SQLITE_LOCKED, IoKind::kResourceBusy},
      {SQLITE_BUSY_SNAPSHOT, IoKind::kResourceBusy},  {SQLITE_FULL, IoKind::kStorageFull},
      {SQLITE_READONLY, IoKind::kReadOnlyFilesystem}, {SQLITE_CORRUPT, IoKind::kInvalidData},
      {SQLITE_NOTADB, IoKind::kInvalidData},          {SQLITE_CONSTRAINT_PRIMARYKEY, IoKind::kInvalidInput},
      {SQLITE_IOERR_WRITE, IoKind::kOther},           {SQLITE_NOMEM, IoKind::kOutOfMemory},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlite_io_kind(c.code), c.kind) << c.code;
}

TEST(SqliteError, AnOsLevelFailureTakesTheSystemErrorAndKeepsSqlitesText) {
  const CoreError e = sqlite_core_error({SQLITE_IOERR_WRITE, ENOSPC, "disk I/O error"});
  EXPECT_EQ(e.code, CoreErrorCode::kIo);
  EXPECT_EQ(e.io.kind, IoKind::kStorageFull);
  EXPECT_EQ(e.io.os_code, ENOSPC);
  EXPECT_EQ(core_error_fmt(e), "io error: disk I/O error");
  // A busy failure names no OS error, whatever errno held.
  EXPECT_EQ(sqlite_core_error({SQLITE_BUSY, EACCES, "database is locked"}).io.kind, IoKind::kResourceBusy);
  EXPECT_EQ(sqlite_message(sqlite_error({SQLITE_BUSY, 0, "database is locked"})), "database is locked");
}

}  // namespace
}  // namespace kst::sqlite
