#include "desktop/history/materialized_sweep.hpp"

#include <gtest/gtest.h>

#include "core/testing/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::history {
namespace {

namespace fs = std::filesystem;

TEST(MaterializedSweep, RemovesOnlyPlainFilesOlderThanTheAge) {
  test::TempDir tmp;
  const auto dir = tmp / "materialized";
  fs::create_directories(dir / "folder");
  test::write_file(dir / "old.png", "o");
  test::write_file(dir / "new.png", "n");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(dir / "old.png", now - std::chrono::seconds(901));
  fs::last_write_time(dir / "folder", now - std::chrono::seconds(5000));
  // A link to an old file elsewhere is not the sweep's to remove.
  test::write_file(tmp / "elsewhere.txt", "e");
  fs::last_write_time(tmp / "elsewhere.txt", now - std::chrono::seconds(5000));
  fs::create_symlink(tmp / "elsewhere.txt", dir / "link.txt");
  ManualClock clock(
      std::chrono::duration_cast<std::chrono::milliseconds>(fs::file_time_type::clock::to_sys(now).time_since_epoch())
          .count());
  EXPECT_EQ(materialized_sweep(dir, clock, kMaterializedMaxAge), 1u);
  EXPECT_FALSE(fs::exists(dir / "old.png"));
  EXPECT_TRUE(fs::exists(dir / "new.png"));
  EXPECT_TRUE(fs::exists(dir / "folder"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(materialized_sweep(tmp / "missing", clock, kMaterializedMaxAge), 0u);
  EXPECT_EQ(materialized_sweep(std::nullopt, clock, kMaterializedMaxAge), 0u);
}

}  // namespace
}  // namespace kst::desktop::history
