/*
 * Runs foldersync_copy_entry on real files and checks content, modification time, reported byte
 * counts and leftover work files. Small files go through a temporary; larger ones are copied in
 * blocks, with progress recorded so that a later call can resume. The resume tests first plant the
 * work files of an unfinished copy, sometimes alter them or the source, and then read from the
 * outcome how much was reused. The last test covers the copy that stands in for a rename.
 */
#include "core/foldersync/safe_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/crypto/blake3.hpp"
#include "core/error/core_error.hpp"
#include "core/foldersync/block_ledger.hpp"
#include "core/foldersync/folder_scan.hpp"
#include "tests/support/folder_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::foldersync {
namespace {

namespace fs = std::filesystem;
// 4 MiB. It has to equal the block size of the recorded progress, since the expected resumed
// counts are multiples of it: three blocks are 12582912 bytes.
constexpr std::size_t kBlock = 4194304;

// The seconds are widened to 64 bits before scaling, since nanoseconds since 1970 do not fit in
// 32. stat follows links, so for a link this is the time of its target.
std::int64_t mtime_ns_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

struct CopyRoots {
  test::TempDir tmp;
  fs::path src = tmp / "src";
  fs::path dst = tmp / "dst";
  CopyRoots() {
    fs::create_directories(src);
    fs::create_directories(dst);
  }
  // Leaves work files for dst/rel as if a copy of content had stopped after the given number of
  // whole, recorded blocks.
  void interrupted_attempt(const std::string& rel, const std::string& content, std::size_t blocks) {
    test::tree_interrupted_copy(dst / rel, content, blocks);
  }
  // Looks only in the folder that holds the target, not below it. directory_iterator throws if
  // that folder is missing, so call this once the folder exists.
  bool work_files_gone(const std::string& rel) {
    for (const auto& e : fs::directory_iterator((dst / rel).parent_path()))
      if (foldersync_is_work_file_name(e.path().filename().string())) return false;
    return true;
  }
};

TEST(SafeCopy, SmallFileThroughATemporaryWithTheSourceTime) {
  CopyRoots r;
  const std::string content = test::tree_pattern(10 << 20);
  test::tree_write(r.src / "deep/a.bin", content);
  auto out = foldersync_copy_entry(r.src, r.dst, "deep/a.bin", false);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The outcome holds the bytes copied now, then the bytes taken over from an earlier attempt.
  // Here that is 10485760 and 0.
  EXPECT_EQ(*out, (CopyOutcome{content.size(), 0}));
  EXPECT_EQ(test::read_file(r.dst / "deep/a.bin"), content);
  EXPECT_EQ(mtime_ns_of(r.dst / "deep/a.bin"), test::kTreeFileTimeS * 1'000'000'000);
  EXPECT_TRUE(r.work_files_gone("deep/a.bin"));

  // Without replace an existing target is never touched.
  test::tree_write(r.dst / "deep/a.bin", "theirs");
  auto again = foldersync_copy_entry(r.src, r.dst, "deep/a.bin", false);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "entry already exists: deep/a.bin");
  EXPECT_EQ(test::read_file(r.dst / "deep/a.bin"), "theirs");
  // The refused copy must clear up after itself too, or stray work files would gather beside the
  // target.
  EXPECT_TRUE(r.work_files_gone("deep/a.bin"));
  ASSERT_TRUE(foldersync_copy_entry(r.src, r.dst, "deep/a.bin", true).ok());
  EXPECT_EQ(test::read_file(r.dst / "deep/a.bin"), content);
}

TEST(SafeCopy, RefusesLinksAndPathsOutOfTheRoot) {
  CopyRoots r;
  test::tree_write(r.tmp / "secret", "s");
  fs::create_symlink(r.tmp / "secret", r.src / "link");
  fs::create_directory_symlink(r.tmp.path(), r.src / "dirlink");
  // The link points to a regular file, so this refusal shows that the last path component is
  // examined without following it.
  auto link = foldersync_copy_entry(r.src, r.dst, "link", false);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().message(), "lan protocol error: folder sync source is not a regular file");
  // dirlink leads to the temporary root, so dirlink/secret is a real regular file. It is refused
  // only because its resolved place lies outside src, hence the different message.
  auto through = foldersync_copy_entry(r.src, r.dst, "dirlink/secret", false);
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error().message(), "lan protocol error: folder sync source escaped its selected root");
  EXPECT_FALSE(foldersync_copy_entry(r.src, r.dst, "../secret", false).ok());
  // The refusals leave no target, folder or work file behind in the destination.
  EXPECT_TRUE(fs::is_empty(r.dst));
}

TEST(SafeCopy, ExactlySixteenMebibytesTakesTheBlockCopy) {
  CopyRoots r;
  // The size sits exactly on the limit, where an off-by-one between the two ways of copying would
  // show. Being four whole blocks of 4 MiB, it also has no short last block.
  const std::string content = test::tree_pattern(kSmallCopyLimit, 3);
  test::tree_write(r.src / "x.bin", content);
  auto out = foldersync_copy_entry(r.src, r.dst, "x.bin", false);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, (CopyOutcome{kSmallCopyLimit, 0}));
  EXPECT_EQ(test::read_file(r.dst / "x.bin"), content);
  EXPECT_TRUE(r.work_files_gone("x.bin"));
  EXPECT_EQ(mtime_ns_of(r.dst / "x.bin"), test::kTreeFileTimeS * 1'000'000'000);
}

TEST(SafeCopy, ResumesAnInterruptedLargeCopy) {
  const std::string content = test::tree_pattern(20 << 20, 9);
  // Blocks are reused from the start up to the first one that fails its check. With block index 1
  // damaged, only block 0 counts, 4194304 bytes, although the third is intact. Bytes beyond the
  // last recorded block are ignored, so 2 blocks plus 1000 bytes give 8388608. A changed source
  // time discards all progress, because the blocks may belong to older content.
  struct Case {
    const char* what;
    std::size_t blocks_written;
    int damage_block;         // -1: none
    std::size_t extra_bytes;  // written after the last recorded block
    bool touch_source;
    std::uint64_t resumed;
  } cases[] = {
      {"three blocks", 3, -1, 0, false, 12582912},
      {"second block damaged", 3, 1, 0, false, 4194304},
      {"a block written but not recorded", 2, -1, 1000, false, 8388608},
      {"source touched since", 3, -1, 0, true, 0},
  };
  for (const Case& c : cases) {
    CopyRoots r;
    test::tree_write(r.src / "big.bin", content);
    r.interrupted_attempt("big.bin", content, c.blocks_written);
    auto work = foldersync_partial_paths(r.dst / "big.bin").value();
    if (c.extra_bytes != 0) {
      // Only the data file grows; the record still lists two blocks, as after a stop between
      // writing a block and recording it.
      test::write_file(work.data, content.substr(0, c.blocks_written * kBlock + c.extra_bytes));
    }
    if (c.damage_block >= 0) {
      std::string partial = test::read_file(work.data);
      // XOR with a non-zero value is certain to change the byte. For index 1 the offset is 4194304
      // + 17, well inside the second block.
      partial[static_cast<std::size_t>(c.damage_block) * kBlock + 17] ^= 0x5a;
      test::write_file(work.data, partial);
    }
    if (c.touch_source) test::tree_set_mtime_ns(r.src / "big.bin", (test::kTreeFileTimeS + 60) * 1'000'000'000);
    auto out = foldersync_copy_entry(r.src, r.dst, "big.bin", false);
    ASSERT_TRUE(out.ok()) << c.what << ": " << out.error().message();
    // Copied and resumed bytes add up to the file size: for three blocks, 8388608 + 12582912 =
    // 20971520.
    EXPECT_EQ(*out, (CopyOutcome{content.size() - c.resumed, c.resumed})) << c.what;
    EXPECT_EQ(test::read_file(r.dst / "big.bin"), content) << c.what;
    EXPECT_TRUE(r.work_files_gone("big.bin")) << c.what;
  }
}

TEST(SafeCopy, FinishedButUnpublishedCopyIsPublishedWithoutCopyingAgain) {
  CopyRoots r;
  const std::string content = test::tree_pattern(5 * kBlock, 4);
  test::tree_write(r.src / "f.bin", content);
  r.interrupted_attempt("f.bin", content, 5);
  test::tree_write(r.dst / "f.bin", "in the way");
  // All five blocks are in place, so only the final step into the target name can fail. The
  // finished data has to survive that failure, which the second call proves by copying 0 bytes.
  auto blocked = foldersync_copy_entry(r.src, r.dst, "f.bin", false);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(as_core_error(blocked.error())->code, CoreErrorCode::kAlreadyExists);
  EXPECT_EQ(test::read_file(r.dst / "f.bin"), "in the way");
  fs::remove(r.dst / "f.bin");
  auto out = foldersync_copy_entry(r.src, r.dst, "f.bin", false);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, (CopyOutcome{0, 5 * kBlock}));
  EXPECT_EQ(test::read_file(r.dst / "f.bin"), content);
}

TEST(SafeCopy, RenameFallbackCopiesAndReplaces) {
  CopyRoots r;
  test::tree_write(r.dst / "a", "abc");
  test::tree_write(r.dst / "b", "old");
  const auto temp = foldersync_temp_path(r.dst / "b").value();
  // The size and time are the caller's, not read from the source: 3 is the length of abc, and 42
  // seconds after the epoch must appear on b. The existing b is replaced.
  ASSERT_TRUE(foldersync_rename_fallback_copy(r.dst / "a", temp, 3, 42'000'000'000, r.dst / "b").ok());
  EXPECT_EQ(test::read_file(r.dst / "b"), "abc");
  EXPECT_EQ(mtime_ns_of(r.dst / "b"), 42'000'000'000);
  // Claiming 4 bytes for a three-byte file has to fail the size check.
  const Status wrong =
      foldersync_rename_fallback_copy(r.dst / "a", foldersync_temp_path(r.dst / "b").value(), 4, 0, r.dst / "b");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "lan protocol error: safe copy size verification failed");
}

}  // namespace
}  // namespace kst::foldersync
