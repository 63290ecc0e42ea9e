/*
 * Checks how a file name from another device is turned into one that may be used here, and how a
 * file gets a free name without replacing anything. The tests go from the name rules, through
 * numbered alternatives and taken names, to saving whole payloads, which uses all of these
 * together. Folder listings are compared in full, so a stray temporary or an extra file makes a
 * test fail.
 */
#include "core/sync/received_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/format/clip_payload.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::sync {
namespace {

namespace fs = std::filesystem;

// Directory iteration has no fixed order, so the names are sorted before they are compared.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReceivedFilesTest, SafeNames) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"report.pdf", "report.pdf"},
      {"dir/evil.txt", "evil.txt"},
      {"..\\..\\evil.txt", "evil.txt"},
      {"console.txt", "console.txt"},
      {".profile", ".profile"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"dir/", std::nullopt},
      {" a.txt", std::nullopt},
      {"a.txt ", std::nullopt},
      {"a.txt\u3000", std::nullopt},  // ideographic space counts as white space
      {"con .txt", std::nullopt},
      {"a.", std::nullopt},
      {"a:b.txt", std::nullopt},
      {"nul", std::nullopt},
      {"NUL.txt", std::nullopt},
      {"com9.log", std::nullopt},
      {"Lpt1.tar.gz", std::nullopt},
      {"a\tb.txt", std::nullopt},
      {"a\x7f.txt", std::nullopt},
      // Bidirectional controls go, so the name shows as what it is.
      {"evil\u202etxt.exe", "eviltxt.exe"},
      {"\u2067a\u2069\u200e.pdf", "a.pdf"},
      {"\u202e", std::nullopt},
      {"\u202e.", std::nullopt},
      // The shared gate for outside names: C1 controls, broken UTF-8, more than 255 bytes.
      {"a\xc2\x85.txt", std::nullopt},
      {"a\xff.txt", std::nullopt},
      {std::string(256, 'a'), std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(clip_safe_file_name(name), want) << name;
}

// The number goes before the last extension. A leading dot does not start an extension, so
// ".profile" gets its number at the end.
TEST(ReceivedFilesTest, AlternativeNames) {
  EXPECT_EQ(unique_candidate_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(unique_candidate_name("archive.tar.gz", 1), "archive.tar (1).gz");
  EXPECT_EQ(unique_candidate_name(".profile", 1), ".profile (1)");
  EXPECT_EQ(unique_candidate_name("notes", 12), "notes (12)");
}

TEST(ReceivedFilesTest, TakenNamesGetTheNextFreeAlternativeAndAreNeverWrittenOver) {
  test::TempDir dir;
  test::write_file(dir / "report.pdf", "mine");
  // A link left by someone else, dangling or not, is a taken name too: nothing is created through it.
  fs::create_symlink(dir / "outside.txt", dir / "report (1).pdf");
  // The file and the link hold the first two names, so the first round gets "report (2).pdf" and
  // the second "report (3).pdf".
  for (int i = 0; i < 2; ++i) {
    // The result is an open file already created under the free name, not just a path, so the name
    // is taken from this moment on.
    auto f = unique_target_path(dir.path(), "report.pdf");
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    ASSERT_TRUE(f.value().write_all_and_close(as_bytes("theirs")).ok());
  }
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"report (1).pdf", "report (2).pdf", "report (3).pdf", "report.pdf"}));
  EXPECT_EQ(test::read_file(dir / "report.pdf"), "mine");
  // Opening the dangling link for writing would have created this file.
  EXPECT_FALSE(fs::exists(dir / "outside.txt"));
  EXPECT_EQ(test::read_file(dir / "report (3).pdf"), "theirs");
}

TEST(ReceivedFilesTest, WithEveryNameTakenNothingIsWritten) {
  test::TempDir dir;
  test::write_file(dir / "a", "0");
  // Together with "a" itself this takes 10000 names, the whole range that is tried.
  for (unsigned i = 1; i <= kUniqueNameTries; ++i) test::write_file(dir / fmt::format("a ({})", i), "0");
  auto f = unique_target_path(dir.path(), "a");
  ASSERT_FALSE(f.ok());
  EXPECT_NE(f.error().to_string().find("every name from \"a\" to \"a (9999)\" is already taken"), std::string::npos)
      << f.error().to_string();
  EXPECT_EQ(test::read_file(dir / "a"), "0");

  // Publishing gives a finished temporary its final name. When no name is free the temporary stays
  // in place with its contents, so the data is not lost.
  test::write_file(dir / "t.part", "new");
  EXPECT_FALSE(unique_target_publish(dir.path(), "a", dir / "t.part").ok());
  EXPECT_EQ(test::read_file(dir / "t.part"), "new");
}

TEST(ReceivedFilesTest, SavingReceivedFiles) {
  test::TempDir dir;
  // Without its directory this name equals the second one, so the second save has to take a
  // number.
  const Bytes first = format::file_payload_encode("dir/report.pdf", "application/pdf", as_bytes("one"));
  const Bytes second = format::file_payload_encode("report.pdf", "application/pdf", as_bytes("two"));
  auto a = save_received_clip_file(dir.path(), first);
  auto b = save_received_clip_file(dir.path(), second);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value(), dir / "report.pdf");
  EXPECT_EQ(b.value(), dir / "report (1).pdf");
  EXPECT_EQ(test::read_file(b.value()), "two");

  // This payload decodes well; the device name alone gets it refused.
  const Bytes unsafe = format::file_payload_encode("NUL.txt", "text/plain", as_bytes("x"));
  auto c = save_received_clip_file(dir.path(), unsafe);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "received file has an unsafe filename");
  // A target folder that does not exist is an error and is not created, as the listing below also
  // shows.
  EXPECT_FALSE(save_received_clip_file(dir / "missing", second).ok());
  // No temporary is left behind by any of them.
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"report (1).pdf", "report.pdf"}));
}

}  // namespace
}  // namespace kst::sync
