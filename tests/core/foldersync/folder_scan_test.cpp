/*
 * Checks how a sync folder is listed, hashed and tidied. A scan sorts what it finds into entries
 * to sync, files too fresh to touch and temporaries left by an earlier run, without hashing
 * anything. A separate pass then fills in the hashes of the entries, reusing stored ones where
 * size and time agree and reading files only within a byte budget. The remaining tests cover the
 * helpers these steps lean on: exclude patterns, file hashing, temporary names and the stored form
 * of an entry. Trees are built in temporary folders and a manual clock fixes the time, so file
 * ages are exact.
 */
#include "core/foldersync/folder_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/command.hpp"
#include "tests/support/folder_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::foldersync {
namespace {

namespace fs = std::filesystem;

// Keeps the container's own order. The tests compare the result unsorted, so they also rely on
// entries being walked in key order.
std::vector<std::string> keys_of(const FolderEntries& e) {
  std::vector<std::string> out;
  for (const auto& [k, v] : e) out.push_back(k);
  return out;
}

TEST(FolderScan, SkipsExcludedWorkAndArchiveNamesAndLinks) {
  test::TempDir tmp;
  const fs::path root = tmp / "root";
  fs::create_directories(root);
  // Work files are known by what follows ".syncing.": a UUID in any of the four spellings here,
  // "partial" or "partial.blocks". "report.pdf.syncing.draft" has another ending and
  // ".syncing.partial" has no file name in front, so both are ordinary files and get listed.
  for (const char* name : {"Thumbs.db", "a.tmp", "b.part", "~lock", "keep.TMP", "report.pdf",
                           "report.pdf.syncing.0f8fad5b-d9cb-469f-a165-70867728950e",
                           "report.pdf.syncing.{0F8FAD5B-D9CB-469F-A165-70867728950E}",
                           "report.pdf.syncing.urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                           "report.pdf.syncing.0f8fad5bd9cb469fa16570867728950e", "report.pdf.syncing.partial",
                           "report.pdf.syncing.partial.blocks", "report.pdf.syncing.draft", ".syncing.partial",
                           "sub/.sync_archive/old.txt", ".sync_archive/x", ".DS_Store/inside.txt", "sub/n.txt"})
    test::tree_write(root / name, "x");
  fs::create_directories(tmp / "outside");
  test::tree_write(tmp / "outside" / "secret.txt", "s");
  // Links are neither followed nor listed, whether they point to a folder or to a file, so nothing
  // outside the root enters the scan.
  fs::create_directory_symlink(tmp / "outside", root / "linked-dir");
  fs::create_symlink(tmp / "outside" / "secret.txt", root / "linked-file");

  JobConfig cfg = test::tree_job(root, tmp / "unused", SyncMode::kMirror);
  cfg.exclude = {".DS_Store", "Thumbs.db", "*.tmp", "*.part", "*.crdownload", "~*"};
  cfg.archive_folder = ".sync_archive";
  const ManualClock clock(test::kTreeNowMs);
  auto scan = foldersync_scan(root, cfg, clock);
  ASSERT_TRUE(scan.ok()) << scan.error().message();
  EXPECT_EQ(keys_of(scan->entries), (std::vector<std::string>{".syncing.partial", "keep.TMP", "report.pdf",
                                                              "report.pdf.syncing.draft", "sub/n.txt"}));
  EXPECT_TRUE(scan->unstable.empty());
  const FolderEntry& e = scan->entries.at("sub/n.txt");
  EXPECT_EQ(e.size, 1u);
  EXPECT_EQ(e.mtime_ns, test::kTreeFileTimeS * 1'000'000'000);
  // The scan reads no content; hashes come later from foldersync_hash_pass.
  EXPECT_FALSE(e.hash);
}

// What a killed run leaves: its temporaries go at the next run, by their exact pattern only; the
// partial copies a large copy resumes from stay, and so does anything else.
TEST(FolderScan, TheTemporariesOfAKilledRunAreListedAndRemovedAndNothingElse) {
  test::TempDir tmp;
  const fs::path root = tmp / "root";
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The second name is the temporary of a ledger: a UUID ending added to a name that is itself a
  // work file. It goes, while the ledger without that ending stays.
  const std::vector<std::string> temps = {"a.txt.syncing." + uuid, "sub/b.bin.syncing.partial.blocks.syncing." + uuid};
  // The last name has a UUID one character short, so it does not fit the pattern and must survive.
  const std::vector<std::string> kept = {"a.txt", "sub/b.bin.syncing.partial", "sub/b.bin.syncing.partial.blocks",
                                         "c.syncing.draft", "d.syncing." + uuid.substr(1)};
  for (const auto& n : temps) test::tree_write(root / n, "t");
  for (const auto& n : kept) test::tree_write(root / n, "k");
  JobConfig cfg = test::tree_job(root, tmp / "unused", SyncMode::kMirror);
  const ManualClock clock(test::kTreeNowMs);
  auto scan = foldersync_scan(root, cfg, clock);
  ASSERT_TRUE(scan.ok()) << scan.error().message();
  auto listed = scan->stale_temps;
  // Sorted first, so the test does not depend on the order in which the folder was read.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, temps);
  EXPECT_EQ(foldersync_remove_stale_temps(root, *scan), 2u);
  for (const auto& n : temps) EXPECT_FALSE(fs::exists(root / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(root / n)) << n;
  // The same scan result can be used again: files already gone are not counted.
  EXPECT_EQ(foldersync_remove_stale_temps(root, *scan), 0u);
}

// With a window of 10 seconds, an age of exactly 10 is stable and an age of 3 is not. A time 100
// seconds ahead has no age at all and stays unstable whatever the window.
TEST(FolderScan, FreshAndFutureFilesAreUnstable) {
  test::TempDir tmp;
  const std::int64_t now_s = test::kTreeNowMs / 1000;
  test::tree_write(tmp / "r" / "old.txt", "o", now_s - 10);
  test::tree_write(tmp / "r" / "fresh.txt", "f", now_s - 3);
  test::tree_write(tmp / "r" / "future.txt", "f", now_s + 100);
  JobConfig cfg = test::tree_job(tmp / "r", tmp / "unused", SyncMode::kCopy);
  cfg.stable_seconds = 10;
  const ManualClock clock(test::kTreeNowMs);
  auto scan = foldersync_scan(tmp / "r", cfg, clock);
  ASSERT_TRUE(scan.ok());
  EXPECT_EQ(keys_of(scan->entries), std::vector<std::string>{"old.txt"});
  std::vector<std::string> unstable = scan->unstable;
  std::sort(unstable.begin(), unstable.end());
  EXPECT_EQ(unstable, (std::vector<std::string>{"fresh.txt", "future.txt"}));

  cfg.stable_seconds = 0;  // even then a time in the future is unstable
  scan = foldersync_scan(tmp / "r", cfg, clock);
  ASSERT_TRUE(scan.ok());
  EXPECT_EQ(scan->unstable, std::vector<std::string>{"future.txt"});
  EXPECT_FALSE(foldersync_scan(tmp / "missing", cfg, clock).ok());
}

// A star is a wildcard only at one end: leading, it asks for an ending; trailing, for a beginning.
// Any other star is literal, so "*a*" wants a name that ends in "a*": "xa*" matches and "xab" does
// not. Letter case counts.
TEST(FolderScan, ExcludePatterns) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {{"*", "anything", true},   {"*.tmp", "a.tmp", true},
               {"*.tmp", "a.TMP", false}, {"~*", "~x", true},
               {"~*", "x~", false},       {"*a*", "xa*", true},
               {"*a*", "xab", false},     {"a*b", "a*b", true},
               {"a*b", "axb", false},     {"Thumbs.db", "thumbs.db", false}};
  for (const auto& c : cases) EXPECT_EQ(foldersync_exclude_matches(c.pattern, c.name), c.match) << c.pattern;
}

TEST(FolderHashPass, ReusesStoredHashesKeepsTheBudgetAndToleratesVanishedFiles) {
  test::TempDir tmp;
  const fs::path root = tmp / "r";
  test::tree_write(root / "a", "123456");
  test::tree_write(root / "b", "1234");
  test::tree_write(root / "c", "1");
  test::tree_write(root / "gone", "zz");
  JobConfig cfg = test::tree_job(root, tmp / "unused", SyncMode::kCopy);
  const ManualClock clock(test::kTreeNowMs);
  auto scan = foldersync_scan(root, cfg, clock);
  ASSERT_TRUE(scan.ok());
  // Removed after the scan, so its entry is still there while the file is not. The pass must go on
  // without an error and leave that hash empty.
  fs::remove(root / "gone");

  // "a" has a stored hash for its size and time: it is taken as it stands, nothing is read.
  Digest marker{};
  // Not the real hash of "a", so finding it in the entry afterwards proves that the stored value
  // was used.
  marker.fill(0xab);
  // The stored time is in milliseconds and the scanned one in nanoseconds; size 6 and the same
  // time make the entry count as unchanged.
  StateMap stored{{"a", StateEntry{6, static_cast<std::uint64_t>(test::kTreeFileTimeS) * 1000, marker}}};
  auto total = foldersync_hash_pass(root, scan->entries, stored, 5);
  ASSERT_TRUE(total.ok()) << total.error().message();
  // The total counts bytes read, so "a" with its stored hash costs nothing.
  EXPECT_EQ(*total, 5u);  // b (4) and c (1) fit the budget of 5 exactly
  EXPECT_EQ(scan->entries.at("a").hash, marker);
  ASSERT_TRUE(scan->entries.at("b").hash);
  EXPECT_EQ(foldersync_hash_hex(*scan->entries.at("b").hash),
            foldersync_hash_hex(foldersync_hash_file(root / "b").value()));
  EXPECT_TRUE(scan->entries.at("c").hash);
  EXPECT_FALSE(scan->entries.at("gone").hash);

  FolderEntries budget_cut = scan->entries;
  // With the hashes cleared and no stored state, every file has to be read, and "a" alone uses up
  // the budget of 6.
  for (auto& [k, v] : budget_cut) v.hash.reset();
  ASSERT_TRUE(foldersync_hash_pass(root, budget_cut, {}, 6).ok());
  EXPECT_TRUE(budget_cut.at("a").hash);  // 6 fits exactly
  EXPECT_FALSE(budget_cut.at("b").hash);
  EXPECT_FALSE(budget_cut.at("c").hash);  // 6 + 1 is over; the pass does not squeeze small files in
}

TEST(FolderHashFile, EqualsB3sum) {
  ASSERT_TRUE(test::find_program("b3sum")) << "b3sum is not installed (scripts/packages.txt)";
  test::TempDir tmp;
  // Sizes on either side of 1024, BLAKE3's chunk length, and of 65536, with an empty file and two
  // large ones, to catch errors where input is split.
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{1024}, std::size_t{1025}, std::size_t{65535},
        std::size_t{65536}, std::size_t{65537}, std::size_t{4194305}, std::size_t{20971520}}) {
    const fs::path p = tmp / ("f" + std::to_string(n));
    test::tree_write(p, test::tree_pattern(n, static_cast<std::uint32_t>(n)));
    auto mine = foldersync_hash_file(p);
    ASSERT_TRUE(mine.ok());
    const auto ref = test::run_command("b3sum --no-names " + test::shell_quote(p.string()));
    ASSERT_EQ(ref.exit_code, 0);
    // b3sum ends its line with a newline, so one is added before comparing.
    EXPECT_EQ(foldersync_hash_hex(*mine) + "\n", ref.out) << n;
  }
}

TEST(FolderHashFile, RefusesLinksAndMissingFiles) {
  test::TempDir tmp;
  test::tree_write(tmp / "real", "r");
  fs::create_symlink(tmp / "real", tmp / "link");
  // The target exists and is readable, so it is the link itself that is refused.
  EXPECT_FALSE(foldersync_hash_file(tmp / "link").ok());
  EXPECT_FALSE(foldersync_hash_file(tmp / "none").ok());
}

TEST(FolderTempPath, BesideTheFileWithAFreshUuid) {
  auto a = foldersync_temp_path("/d/report.pdf");
  auto b = foldersync_temp_path("/d/report.pdf");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), fs::path("/d"));
  // "report.pdf" is 10 characters and ".syncing." is 9, which makes 19; a UUID in text form adds
  // 36.
  EXPECT_EQ(a->filename().string().substr(0, 19), "report.pdf.syncing.");
  EXPECT_EQ(a->filename().string().size(), 19u + 36u);
  // A temporary must have a name the scan recognises, or it would be synced as a user's file.
  EXPECT_TRUE(foldersync_is_work_file_name(a->filename().string()));
  // A path that ends in a slash has no file name to build on.
  EXPECT_FALSE(foldersync_temp_path("/d/").ok());
}

TEST(FolderStateForm, MillisecondsRoundDownAndTimesBeforeTheEpochAreZero) {
  // 1'999'999'999 ns is 1999.999999 ms and is cut to 1999, not rounded up to 2000.
  EXPECT_EQ(foldersync_state_of(FolderEntry{1, 1'999'999'999, std::nullopt}).mtime_ms, 1999u);
  // The millisecond field is unsigned, so -5 ms is stored as 0 and does not wrap to a huge value.
  EXPECT_EQ(foldersync_state_of(FolderEntry{1, -5'000'000, std::nullopt}).mtime_ms, 0u);
}

}  // namespace
}  // namespace kst::foldersync
