/*
 * Checks how scans are turned into action lists, entirely in memory and without touching a disk.
 * The planners compare the current entries of both sides, and stored state where it is given, and
 * return the actions to carry out. Whole lists are compared in most tests, so the order of actions
 * is part of what is pinned. The remaining tests cover the comparison of two entries and the
 * filter that drops chosen paths from a plan.
 */
#include "core/foldersync/sync_plan.hpp"

#include <gtest/gtest.h>

namespace kst::foldersync {
namespace {

using OK = OneWayAction::Kind;
using TK = TwoWayAction::Kind;

constexpr std::int64_t kSec = 1'000'000'000;
// A fixed time in nanoseconds, the unit of scanned entries. 1.6e18 fits in a signed 64-bit integer
// with room for the offsets added below.
constexpr std::int64_t kT0 = 1'600'000'000 * kSec;

// Fills every byte with one value, so two entries have the same content exactly when their small
// numbers match.
Digest digest_of(std::uint8_t b) {
  Digest d{};
  d.fill(b);
  return d;
}

// Without a hash argument the entry has no hash, which makes the comparison rely on size and time.
FolderEntry entry(std::uint64_t size, std::int64_t mtime_ns, std::optional<std::uint8_t> hash = std::nullopt) {
  FolderEntry e{size, mtime_ns, std::nullopt};
  if (hash) e.hash = digest_of(*hash);
  return e;
}

// Size comes first: 5 against 6 differs whatever the time. If both sides have a hash, it decides
// alone, so equal hashes match even 100 seconds apart and unequal ones differ at the same instant.
// Otherwise times may be up to and including 2 seconds apart in either direction: 1.5 and 2 pass,
// 3 does not.
TEST(FolderSyncDiffer, SizesHashesAndTwoSecondsOfSlack) {
  EXPECT_FALSE(foldersync_entries_differ(entry(5, kT0), entry(5, kT0 - 1'500'000'000)));
  EXPECT_FALSE(foldersync_entries_differ(entry(5, kT0), entry(5, kT0 + 2 * kSec)));
  EXPECT_TRUE(foldersync_entries_differ(entry(5, kT0), entry(5, kT0 - 3 * kSec)));
  EXPECT_TRUE(foldersync_entries_differ(entry(5, kT0), entry(6, kT0)));
  EXPECT_FALSE(foldersync_entries_differ(entry(5, kT0, 1), entry(5, kT0 + 100 * kSec, 1)));
  EXPECT_TRUE(foldersync_entries_differ(entry(5, kT0, 1), entry(5, kT0, 2)));
  EXPECT_FALSE(foldersync_entries_differ(entry(5, kT0, 1), entry(5, kT0)));  // one hash: by time
}

TEST(FolderSyncPlanOneWay, CopiesInPathOrderAfterSkips) {
  FolderScan src;
  // same is 1.5 seconds off and yields no action; old is 3 seconds off and is updated. b is
  // written before a to show that the plan sorts by path.
  src.entries = {{"b", entry(1, kT0)}, {"a", entry(1, kT0)}, {"same", entry(3, kT0)}, {"old", entry(3, kT0)}};
  // An unstable file is reported apart from the entries. It must not be taken for a lost one, or
  // mirroring would delete the destination's copy of a file that is still being written.
  src.unstable = {"z-fresh"};
  const FolderEntries dst{{"same", entry(3, kT0 - 1'500'000'000)},
                          {"old", entry(3, kT0 - 3 * kSec)},
                          {"extra", entry(1, kT0)},
                          {"z-fresh", entry(1, kT0)}};
  // The empty stored state leaves nothing to recognize a rename by. Copy mode also leaves extra
  // alone, although the source does not have it.
  const std::vector<OneWayAction> copy = foldersync_plan_one_way({}, src, dst, SyncMode::kCopy);
  EXPECT_EQ(
      copy,
      (std::vector<OneWayAction>{
          {OK::kSkip, "z-fresh", {}}, {OK::kCopyNew, "a", {}}, {OK::kCopyNew, "b", {}}, {OK::kCopyUpdate, "old", {}}}));
  // Mirror also removes what the source lost, but never an unstable path.
  const std::vector<OneWayAction> mirror = foldersync_plan_one_way({}, src, dst, SyncMode::kMirror);
  ASSERT_EQ(mirror.size(), 5u);
  // The other four actions are the ones copy mode gives; the removal comes after them.
  EXPECT_EQ(mirror.back(), (OneWayAction{OK::kDelete, "extra", {}}));
}

TEST(FolderSyncPlanOneWay, RenamesNeedAHashedStoredFileOf1024BytesOrMore) {
  // a.bin and a2.bin share one content, and only one new file has it, so just one of them can
  // become a rename. a.bin sorts first because a dot comes before the digit 2. The small file also
  // has a matching hash, but its 1000 bytes are below the 1024 needed.
  const StateMap stored{{"a.bin", StateEntry{4096, 1, digest_of(7)}},
                        {"a2.bin", StateEntry{4096, 1, digest_of(7)}},
                        {"small", StateEntry{1000, 1, digest_of(8)}}};
  FolderScan src;
  src.entries = {{"b.bin", entry(4096, kT0, 7)}, {"small2", entry(1000, kT0, 8)}};
  const FolderEntries dst{{"a.bin", entry(4096, kT0, 7)}, {"a2.bin", entry(4096, kT0, 7)}, {"small", entry(1000, kT0)}};
  const auto plan = foldersync_plan_one_way(stored, src, dst, SyncMode::kMirror);
  // Only the first of two deleted paths with that content is paired; the 1000-byte file is copied
  // and deleted instead.
  EXPECT_EQ(plan, (std::vector<OneWayAction>{{OK::kCopyNew, "small2", {}},
                                             {OK::kDelete, "a2.bin", {}},
                                             {OK::kDelete, "small", {}},
                                             {OK::kRename, "a.bin", "b.bin"}}));
  // Moving does not tidy the destination, so b.bin is copied instead of paired with a.bin; with
  // small2 that makes two.
  EXPECT_EQ(foldersync_plan_one_way(stored, src, dst, SyncMode::kMove).size(), 2u);  // copies only
}

TEST(FolderSyncPlanTwoWay, DecisionTable) {
  // Stored state keeps times in milliseconds while scans use nanoseconds, hence the division by a
  // million.
  const std::uint64_t t0_ms = static_cast<std::uint64_t>(kT0 / 1'000'000);
  const StateMap stored{{"del-dst-unchanged-src", StateEntry{1, t0_ms, std::nullopt}},
                        {"del-dst-edited-src", StateEntry{1, t0_ms, std::nullopt}},
                        {"del-src", StateEntry{1, t0_ms, std::nullopt}},
                        {"both-same-edit", StateEntry{1, t0_ms, std::nullopt}},
                        {"only-src-edit", StateEntry{1, t0_ms, std::nullopt}},
                        {"only-dst-edit", StateEntry{1, t0_ms, std::nullopt}},
                        {"untouched", StateEntry{1, t0_ms, std::nullopt}},
                        {"unstable", StateEntry{1, t0_ms, std::nullopt}}};
  FolderScan src;
  // An edit shows as a difference from the stored size or time. An edited file outlives its
  // deletion on the other side and is copied back, while an unchanged one is deleted as well.
  // untouched is one second off its stored time and yields no action, so comparing with stored
  // state allows some slack.
  src.entries = {{"new-src", entry(1, kT0)},
                 {"both-new-differ", entry(1, kT0)},
                 {"both-new-same", entry(1, kT0)},
                 {"del-dst-unchanged-src", entry(1, kT0)},
                 {"del-dst-edited-src", entry(2, kT0 + 10 * kSec)},
                 {"both-same-edit", entry(2, kT0 + 10 * kSec)},
                 {"only-src-edit", entry(2, kT0 + 10 * kSec)},
                 {"only-dst-edit", entry(1, kT0)},
                 {"untouched", entry(1, kT0 + 1'000'000'000)}};
  // It is stored and present in the destination but absent from the source entries, which alone
  // would look like a deletion. The unstable mark turns that into a skip.
  src.unstable = {"unstable"};
  FolderScan dst;
  // Two new files just 1 ms apart already conflict, so the 2 seconds of slack do not apply between
  // the sides here. both-same-edit has equal sizes but no hashes, and its times are 10 seconds
  // apart, so it conflicts too.
  dst.entries = {{"new-dst", entry(1, kT0)},
                 {"both-new-differ", entry(1, kT0 + 1'000'000)},
                 {"both-new-same", entry(1, kT0)},
                 {"del-src", entry(1, kT0)},
                 {"both-same-edit", entry(2, kT0 + 20 * kSec)},
                 {"only-src-edit", entry(1, kT0)},
                 {"only-dst-edit", entry(3, kT0)},
                 {"untouched", entry(1, kT0)},
                 {"unstable", entry(5, kT0)}};
  const auto plan = foldersync_plan(stored, src, dst);
  // After the skip the actions follow path order with kinds mixed, unlike the one-way plan, which
  // groups copies, removals and renames.
  EXPECT_EQ(plan, (std::vector<TwoWayAction>{{TK::kSkip, "unstable", {}},
                                             {TK::kConflict, "both-new-differ", {}},
                                             {TK::kConflict, "both-same-edit", {}},
                                             {TK::kCopyToDestination, "del-dst-edited-src", {}},
                                             {TK::kDeleteInSource, "del-dst-unchanged-src", {}},
                                             {TK::kDeleteInDestination, "del-src", {}},
                                             {TK::kCopyToSource, "new-dst", {}},
                                             {TK::kCopyToDestination, "new-src", {}},
                                             {TK::kCopyToSource, "only-dst-edit", {}},
                                             {TK::kCopyToDestination, "only-src-edit", {}}}));
}

TEST(FolderSyncPlanTwoWay, RenamesOnEitherSideComeLast) {
  const StateMap stored{{"d-old", StateEntry{2048, 1, digest_of(1)}}, {"s-old", StateEntry{2048, 1, digest_of(2)}}};
  FolderScan src;
  // The source has d-new with the content of the stored d-old, so the rename must be repeated in
  // the destination. s-old is still here while the destination calls it s-new, so that one is
  // repeated in the source. Each takes the place of a copy and a deletion.
  src.entries = {{"d-new", entry(2048, kT0, 1)}, {"s-old", entry(2048, 0, 2)}};
  FolderScan dst;
  dst.entries = {{"d-old", entry(2048, 0, 1)}, {"s-new", entry(2048, kT0, 2)}};
  EXPECT_EQ(foldersync_plan(stored, src, dst), (std::vector<TwoWayAction>{{TK::kRenameInDestination, "d-old", "d-new"},
                                                                          {TK::kRenameInSource, "s-old", "s-new"}}));
}

TEST(FolderSyncPlanFilter, DropsOnlyThePathOfItsOwnKind) {
  PlanFilter f;
  // The index is the kind number, so the same path can be dropped for one kind and kept for
  // another. Paths are matched with case, and a kind with nothing listed, such as 7, keeps every
  // path.
  f.by_kind[0].insert("a");
  EXPECT_FALSE(foldersync_plan_keep(f, 0, "a"));
  EXPECT_TRUE(foldersync_plan_keep(f, 1, "a"));
  EXPECT_TRUE(foldersync_plan_keep(f, 0, "A"));
  EXPECT_TRUE(foldersync_plan_keep(f, 7, "a"));
}

}  // namespace
}  // namespace kst::foldersync
