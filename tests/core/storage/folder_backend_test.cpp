// What only the sync folder does; the shared contract runs in the integration suite.

#include "core/storage/folder_backend.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/error/core_error.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::storage {
namespace {

namespace fs = std::filesystem;

TEST(FolderBackend, OversizedClipFailsBeforeReadingAndMissingFoldersAreIo) {
  test::TempDir tmp;
  auto folder = vault::sync_folder_open(tmp.path());
  ASSERT_TRUE(folder.ok());
  FolderBackend backend(*folder);
  const fs::path big = folder->clips / "12-0123abcd-00ff.kst";
  test::write_file(big, "");
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kClipReadCap + 1)), 0);  // sparse: nothing to read
  auto read = backend.read("12-0123abcd-00ff.kst");
  ASSERT_FALSE(read.ok());
  const CoreError* e = as_core_error(read.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, CoreErrorCode::kTooLarge);
  EXPECT_EQ(e->num, kClipReadCap + 1);
  EXPECT_EQ(e->num2, kClipReadCap);

  fs::remove_all(folder->vv);
  auto marks = backend.read_device_files();
  ASSERT_FALSE(marks.ok());
  EXPECT_EQ(as_core_error(marks.error())->code, CoreErrorCode::kIo);
  fs::create_directory(folder->vv);
  fs::create_symlink(big, folder->vv / "0123abcd.vv");  // not a regular file: skipped
  auto none = backend.read_device_files();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace kst::storage
