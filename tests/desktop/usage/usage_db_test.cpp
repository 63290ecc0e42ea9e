#include "desktop/usage/usage_db.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kst::desktop::usage {
namespace {

bool has_usage_table(UsageDb& db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db.handle(), "SELECT count(*) FROM usage_daily", -1, &st, nullptr);
  const bool ok = st && sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return ok;
}

TEST(UsageDb, CreatesTheFileAndItsFolderOrWorksInMemory) {
  test::TempDir tmp;
  auto db = usage_db_create(tmp / "a" / "b" / "usage.db");
  ASSERT_TRUE(db.ok()) << db.error().to_string();
  EXPECT_TRUE(has_usage_table(**db));
  EXPECT_TRUE(std::filesystem::exists(tmp / "a" / "b" / "usage.db"));
  auto mem = usage_db_open();
  ASSERT_TRUE(mem.ok());
  EXPECT_TRUE(has_usage_table(**mem));
  test::write_file(tmp / "file", "x");
  EXPECT_FALSE(usage_db_create(tmp / "file" / "usage.db").ok());
}

}  // namespace
}  // namespace kst::desktop::usage
