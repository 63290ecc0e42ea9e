/*
 * Checks writing received files and images to a folder under names that are free there. Each test
 * works in its own temporary directory and compares the returned paths, or the error text, with
 * what is on disk.
 */
#include "core/sync/materialize.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kst::sync {
namespace {

// The recorded size is taken from the contents, so the two agree.
format::DecodedFile entry(std::string name, std::string_view bytes) {
  return format::DecodedFile{format::FileEntry{std::move(name), "text/plain", bytes.size()},
                             Bytes(bytes.begin(), bytes.end())};
}

TEST(MaterializeTest, FileSetsAreWrittenInOrderUnderFreeNames) {
  test::TempDir dir;
  const auto folder = dir / "kestralon" / "materialized";  // made with its parents
  // The directory part of the second name is dropped, so it collides with the first file and
  // becomes "a (1).txt". The returned paths keep the order of the input.
  const std::vector<format::DecodedFile> files = {entry("a.txt", "first"), entry("sub/a.txt", "second")};
  auto paths = clip_save_files_to_disk(folder, files);
  ASSERT_TRUE(paths.ok()) << paths.error().to_string();
  EXPECT_EQ(paths.value(), (std::vector<std::filesystem::path>{folder / "a.txt", folder / "a (1).txt"}));
  EXPECT_EQ(test::read_file(folder / "a (1).txt"), "second");
}

// Files are written one at a time and a failure undoes nothing: ok.txt is on disk before ".." is
// refused, and late.txt is not reached.
TEST(MaterializeTest, AnUnsafeNameStopsTheSetAndKeepsWhatWasWritten) {
  test::TempDir dir;
  const std::vector<format::DecodedFile> files = {entry("ok.txt", "1"), entry("..", "2"), entry("late.txt", "3")};
  auto paths = clip_save_files_to_disk(dir.path(), files);
  ASSERT_FALSE(paths.ok());
  EXPECT_EQ(paths.error().message(), "a file in this clip has an unsafe name");
  EXPECT_TRUE(std::filesystem::exists(dir / "ok.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "late.txt"));
}

TEST(MaterializeTest, ImagesAndTheMissingFolder) {
  test::TempDir dir;
  // The bytes are not a real PNG, yet the save succeeds: the content is written without being
  // checked. The second save finds the name taken and gets a number.
  auto first = clip_save_image_png(dir.path(), as_bytes("png"));
  auto second = clip_save_image_png(dir.path(), as_bytes("png"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), dir / "Kestralon Screenshot.png");
  EXPECT_EQ(second.value(), dir / "Kestralon Screenshot (1).png");

  // No folder at all is an error with its own text for images and for files, and it is reported
  // even for an empty set.
  EXPECT_EQ(clip_save_image_png(std::nullopt, as_bytes("png")).error().message(),
            "No place to write the image on this system.");
  EXPECT_EQ(clip_save_files_to_disk(std::nullopt, {}).error().message(), "No place to write files on this system.");
}

}  // namespace
}  // namespace kst::sync
