/*
 * Hands written-out action lists to foldersync_apply_one_way and foldersync_apply_two_way and
 * checks the resulting folders and counts. No planner is involved, so a list can describe a state
 * that the disk no longer matches. An action holds a kind, a path relative to the root and, for
 * renames, the new path. Actions run in list order up to the first failure, and what was done
 * before it stays done. The job supplies the mode, the delete and archive settings and the
 * conflict rule that decide what an action does.
 */
#include "core/foldersync/sync_apply.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"
#include "core/foldersync/folder_scan.hpp"
#include "tests/support/folder_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::foldersync {
namespace {

namespace fs = std::filesystem;
using OK = OneWayAction::Kind;
using TK = TwoWayAction::Kind;

struct ApplyRoots {
  test::TempDir tmp;
  fs::path src = tmp / "src";
  fs::path dst = tmp / "dst";
  ApplyRoots() {
    fs::create_directories(src);
    fs::create_directories(dst);
  }
  // Returns a fresh config by value, so a test can change its delete, archive or conflict settings
  // without affecting another job on the same roots.
  JobConfig job(SyncMode mode) const { return test::tree_job(src, dst, mode); }
};

TEST(FolderSyncApplyOneWay, MirrorArchivesRemovalsWithNumberedNames) {
  ApplyRoots r;
  JobConfig cfg = r.job(SyncMode::kMirror);
  cfg.archive_folder = ".sync_archive";
  cfg.allow_deletes = true;  // the archive still wins
  test::tree_write(r.dst / "docs/a.txt", "first");
  // With an archive folder set, a removal becomes a move to the same relative path below the
  // archive, here .sync_archive/docs/a.txt.
  auto one = foldersync_apply_one_way(cfg, {{OK::kDelete, "docs/a.txt", {}}});
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(one->applied, 1u);
  test::tree_write(r.dst / "docs/a.txt", "second");
  ASSERT_TRUE(foldersync_apply_one_way(cfg, {{OK::kDelete, "docs/a.txt", {}}}).ok());
  EXPECT_FALSE(fs::exists(r.dst / "docs/a.txt"));
  EXPECT_EQ(test::read_file(r.dst / ".sync_archive/docs/a.txt"), "first");
  // The archive keeps earlier versions: a taken name gets a number after the full file name,
  // starting at 2, so the extension is no longer last.
  EXPECT_EQ(test::read_file(r.dst / ".sync_archive/docs/a.txt.2"), "second");

  JobConfig keep = r.job(SyncMode::kMirror);  // neither archive nor deletes: the removal is skipped
  test::tree_write(r.dst / "b.txt", "b");
  auto skipped = foldersync_apply_one_way(keep, {{OK::kDelete, "b.txt", {}}});
  ASSERT_TRUE(skipped.ok());
  // A removal that the job does not permit is counted as skipped and is not an error, so the rest
  // of a plan could still run.
  EXPECT_EQ(skipped->skipped, 1u);
  EXPECT_TRUE(fs::exists(r.dst / "b.txt"));
  // Now deletion is allowed and there is no archive, so the file is really removed.
  keep.allow_deletes = true;
  ASSERT_TRUE(foldersync_apply_one_way(keep, {{OK::kDelete, "b.txt", {}}}).ok());
  EXPECT_FALSE(fs::exists(r.dst / "b.txt"));
}

TEST(FolderSyncApplyOneWay, MoveEmptiesTheSourceAndCountsEverything) {
  ApplyRoots r;
  test::tree_write(r.src / "a", "aa");
  test::tree_write(r.src / "sub/b", "bbb");
  test::tree_write(r.dst / "old", "renamed content");
  // sub/b does not exist in the destination yet, so kCopyUpdate must also cope with a missing
  // target and a missing folder. The rename acts within the destination and creates moved by
  // itself.
  auto counts = foldersync_apply_one_way(r.job(SyncMode::kMove), {{OK::kSkip, "fresh", {}},
                                                                  {OK::kCopyNew, "a", {}},
                                                                  {OK::kCopyUpdate, "sub/b", {}},
                                                                  {OK::kRename, "old", "moved/new"}});
  ASSERT_TRUE(counts.ok()) << counts.error().message();
  // Two copies and one rename make 3 applied, followed by 1 skipped, 2 + 3 = 5 bytes copied and 1
  // renamed. A rename thus counts in both applied and renamed, but adds no bytes.
  EXPECT_EQ(*counts, (ApplyCounts{3, 1, 5, 1, 0}));
  // In move mode the source file is removed once its copy is in place.
  EXPECT_FALSE(fs::exists(r.src / "a"));
  EXPECT_FALSE(fs::exists(r.src / "sub/b"));
  EXPECT_EQ(test::read_file(r.dst / "sub/b"), "bbb");
  EXPECT_EQ(test::read_file(r.dst / "moved/new"), "renamed content");
}

TEST(FolderSyncApplyOneWay, StopsAtTheFirstFailureKeepingEarlierSteps) {
  ApplyRoots r;
  test::tree_write(r.src / "a", "a");
  test::tree_write(r.src / "b", "b");
  test::tree_write(r.dst / "b", "appeared meanwhile");
  // kCopyNew never replaces. The b that turned up in the destination after planning therefore
  // stops the run, while the finished copy of a is not rolled back.
  auto out = foldersync_apply_one_way(r.job(SyncMode::kCopy), {{OK::kCopyNew, "a", {}}, {OK::kCopyNew, "b", {}}});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "entry already exists: b");
  EXPECT_EQ(test::read_file(r.dst / "a"), "a");
  EXPECT_EQ(test::read_file(r.dst / "b"), "appeared meanwhile");

  JobConfig gone = r.job(SyncMode::kCopy);
  gone.destination = r.tmp / "unplugged";  // validation runs before any file is touched
  EXPECT_FALSE(foldersync_apply_one_way(gone, {{OK::kCopyNew, "a", {}}}).ok());
}

TEST(FolderSyncApplyOneWay, LinksPlantedInARootAreNeverFollowed) {
  ApplyRoots r;
  fs::create_directories(r.tmp / "outside");
  test::tree_write(r.tmp / "outside/victim.txt", "keep me");
  fs::create_directory_symlink(r.tmp / "outside", r.dst / "docs");
  test::tree_write(r.src / "docs/victim.txt", "overwrite");
  JobConfig cfg = r.job(SyncMode::kMirror);
  // Without this the removal below would merely be skipped, and its path would not be put to the
  // test.
  cfg.allow_deletes = true;
  // The source path is an ordinary file; only the destination side leads through the planted link.
  // kCopyUpdate may replace its target, so following the link would overwrite the victim.
  auto write = foldersync_apply_one_way(cfg, {{OK::kCopyUpdate, "docs/victim.txt", {}}});
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().message(), "lan protocol error: folder sync path escaped its selected root");
  auto remove = foldersync_apply_one_way(cfg, {{OK::kDelete, "docs/victim.txt", {}}});
  ASSERT_FALSE(remove.ok());
  auto rename = foldersync_apply_one_way(cfg, {{OK::kRename, "docs/victim.txt", "x"}});
  ASSERT_FALSE(rename.ok());
  // One check after all three attempts covers overwriting, deleting and moving the file away
  // through the link.
  EXPECT_EQ(test::read_file(r.tmp / "outside/victim.txt"), "keep me");

  // Here the link is the last component and leads to a regular file. Archiving must judge the link
  // itself, not what it points to.
  fs::create_symlink(r.tmp / "outside/victim.txt", r.dst / "file-link");
  cfg.archive_folder = ".sync_archive";
  auto archive = foldersync_apply_one_way(cfg, {{OK::kDelete, "file-link", {}}});
  ASSERT_FALSE(archive.ok());
  EXPECT_EQ(archive.error().message(), "lan protocol error: folder sync archive source is not a regular file");
}

TEST(FolderSyncApplyTwoWay, KeepBothNamesTheConflictCopyPastTakenNames) {
  ApplyRoots r;
  JobConfig cfg = r.job(SyncMode::kTwoWay);
  test::tree_write(r.src / "a.txt", "source version");
  test::tree_write(r.dst / "a.txt", "destination version");
  test::tree_write(r.src / "a.txt.conflict", "an older conflict");
  // The conflict copy needs a name that is free on both sides. Only the source has a.txt.conflict,
  // yet both sides get a.txt.conflict.2, so the pair stays identical. The destination version has
  // to be saved under that name before the source version takes over a.txt, or it would be lost.
  // The whole resolution counts as one applied action.
  auto out = foldersync_apply_two_way(cfg, {{TK::kConflict, "a.txt", {}}});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->applied, 1u);
  EXPECT_EQ(test::read_file(r.src / "a.txt.conflict.2"), "destination version");
  EXPECT_EQ(test::read_file(r.dst / "a.txt.conflict.2"), "destination version");
  EXPECT_EQ(test::read_file(r.dst / "a.txt"), "source version");
  EXPECT_EQ(test::read_file(r.src / "a.txt"), "source version");
  EXPECT_EQ(test::read_file(r.src / "a.txt.conflict"), "an older conflict");
}

TEST(FolderSyncApplyTwoWay, OtherConflictRules) {
  // The fixed rules are given times that favour the other side, which shows that they ignore age.
  // For newest_wins a tie, 5 against 5, goes to the source, and 4 against 5 to the destination.
  const struct {
    ConflictBehavior rule;
    std::int64_t src_time;
    std::int64_t dst_time;
    const char* winner;  // nullptr: neither side changes
  } cases[] = {{ConflictBehavior::kSourceWins, 1, 2, "S"},
               {ConflictBehavior::kDestinationWins, 2, 1, "D"},
               {ConflictBehavior::kNewestWins, 5, 5, "S"},
               {ConflictBehavior::kNewestWins, 4, 5, "D"},
               {ConflictBehavior::kAskUser, 1, 2, nullptr}};
  for (const auto& c : cases) {
    ApplyRoots r;
    JobConfig cfg = r.job(SyncMode::kTwoWay);
    cfg.conflicts = c.rule;
    // Both files are one byte long, so only content and time tell them apart.
    test::tree_write(r.src / "f", "S", test::kTreeFileTimeS + c.src_time);
    test::tree_write(r.dst / "f", "D", test::kTreeFileTimeS + c.dst_time);
    auto out = foldersync_apply_two_way(cfg, {{TK::kConflict, "f", {}}});
    ASSERT_TRUE(out.ok());
    if (c.winner) {
      EXPECT_EQ(out->applied, 1u);
      EXPECT_EQ(test::read_file(r.src / "f"), c.winner);
      EXPECT_EQ(test::read_file(r.dst / "f"), c.winner);
    } else {
      // Leaving the decision to the user counts as skipped, and both versions stay where they are.
      EXPECT_EQ(out->skipped, 1u);
      EXPECT_EQ(test::read_file(r.src / "f"), "S");
      EXPECT_EQ(test::read_file(r.dst / "f"), "D");
    }
  }
}

TEST(FolderSyncApplyTwoWay, CopiesDeletesAndRenamesBothWays) {
  ApplyRoots r;
  JobConfig cfg = r.job(SyncMode::kTwoWay);
  cfg.archive_folder = ".sync_archive";
  test::tree_write(r.src / "to-dst", "1");
  test::tree_write(r.dst / "to-src", "22");
  test::tree_write(r.dst / "to-dst", "old");  // exists: replaced
  test::tree_write(r.src / "gone-in-dst", "g");
  test::tree_write(r.src / "was", "w");
  auto out = foldersync_apply_two_way(cfg, {{TK::kCopyToDestination, "to-dst", {}},
                                            {TK::kCopyToSource, "to-src", {}},
                                            {TK::kDeleteInSource, "gone-in-dst", {}},
                                            {TK::kRenameInSource, "was", "now"}});
  ASSERT_TRUE(out.ok()) << out.error().message();
  // All four actions are applied, with 1 + 2 = 3 bytes copied and one rename. The deletion adds to
  // applied only. Copying over the old to-dst works because two-way copies may replace, unlike
  // kCopyNew in a one-way plan.
  EXPECT_EQ(*out, (ApplyCounts{4, 0, 3, 1, 0}));
  EXPECT_EQ(test::read_file(r.dst / "to-dst"), "1");
  EXPECT_EQ(test::read_file(r.src / "to-src"), "22");
  EXPECT_EQ(test::read_file(r.src / ".sync_archive/gone-in-dst"), "g");  // archived in the source's own root
  EXPECT_EQ(test::read_file(r.src / "now"), "w");
}

}  // namespace
}  // namespace kst::foldersync
