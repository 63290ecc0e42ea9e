/*
 * Checks where the sync root goes for a folder the user picks, and that it is refused when it
 * overlaps the app's own data folder. Overlap is tested on plain path text first, then on a real
 * directory with a link in it.
 */
#include "core/sync/sync_folder_paths.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kst::sync {
namespace {

// Either path may contain the other, and case is ignored. Whole components are compared, so
// "kestralon2" is not inside "kestralon".
TEST(SyncFolderPaths, Overlap) {
  struct Case {
    const char* a;
    const char* b;
    bool overlap;
  };
  const Case cases[] = {
      {"/home/u/.local/share/kestralon", "/home/u/.local/share/kestralon", true},
      {"/home/u/.local/share/kestralon", "/home/u/.local/share/kestralon/localsync", true},
      {"/home/u/.local/share/kestralon", "/home/u/.local/share", true},
      {"/home/u/.local/share/kestralon", "/home/u/.local/share/KESTRALON/x", true},
      {"/home/u/.local/share/kestralon", "/home/u/.local/share/kestralon2", false},
      {"/home/u/.local/share/kestralon", "/home/u/Dropbox/Kestralon", false},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_overlap(c.a, c.b), c.overlap) << c.a << " ~ " << c.b;
}

TEST(SyncFolderPaths, RootOfAChoiceAndLinksIntoTheDataFolder) {
  test::TempDir dir;
  const auto data = dir / "data";
  std::filesystem::create_directories(data / "inner");
  std::filesystem::create_directories(dir / "with-vault");
  test::write_file(dir / "with-vault" / "vault.json", "{}");
  // A folder that already holds vault.json is the root itself; otherwise a "Kestralon" folder
  // inside it is.
  EXPECT_EQ(sync_root_for_folder(dir / "with-vault"), dir / "with-vault");
  EXPECT_EQ(sync_root_for_folder(dir / "empty"), dir / "empty" / "Kestralon");
  // Working out the root creates nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(dir / "empty"));

  std::filesystem::create_directory_symlink(data / "inner", dir / "link");
  // By its spelling this path lies outside the data folder, and its last part does not exist.
  // Following the link puts it under data/inner, which has a refusal text of its own.
  EXPECT_EQ(sync_folder_overlaps_data_dir(data, dir / "link" / "Kestralon"), std::string(kResolvedOverlapRefusal));
  EXPECT_EQ(sync_folder_overlaps_data_dir(data, data / "x"), std::string(kOverlapRefusal));
  EXPECT_EQ(sync_folder_overlaps_data_dir(data, dir / "elsewhere"), std::nullopt);
  // With no folder chosen there is nothing to refuse.
  EXPECT_EQ(sync_folder_overlaps_data_dir(data, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kst::sync
