/*
 * Checks which clip files the pruning and clearing calls take out of a real folder and which they
 * leave. The fixture builds an engine over a folder backend in a temporary directory, and `put`
 * writes a clip file and, when given a sequence, a matching entry in the engine's header index.
 * Each test then compares the returned counts with what is on disk. File and index entry are
 * written separately, so a test can make them disagree.
 */
#include "core/sync/backend_prune.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/storage/folder_backend.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::sync {
namespace {

const std::string kOwn = "0a1b2c3d";
const std::string kOther = "0e0e0e0e";

class BackendPruneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto folder = vault::sync_folder_open(dir_ / "loc");
    ASSERT_TRUE(folder.ok());
    folder_ = folder.value();
    engine_ = sync_engine_new(std::make_shared<storage::FolderBackend>(folder_), {}, kOwn,
                              EngineLimits{1 << 20, 100, false, false});
  }
  // A clip file of `bytes` bytes; indexed with `seq` when not 0.
  std::string put(const std::string& device, std::uint64_t created, std::uint64_t seq, std::size_t bytes = 10) {
    const std::string name = fmt::format("{}-{}-00aa.kst", created, device);
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
    // string can't do.
    EXPECT_TRUE(storage::sync_backend_put_clip(*engine_.backend, name, Bytes(bytes, 'x')).ok());
    if (seq) engine_.header_index[name] = HeaderFacts{device, seq, created, "text/plain", bytes};
    return name;
  }
  // Asks the file system directly, so a stale engine index can't hide a wrong result.
  bool listed(const std::string& name) { return std::filesystem::exists(folder_.clips / name); }

  // Declared first and so destroyed last: the engine's backend works under this path.
  test::TempDir dir_;
  vault::SyncFolder folder_;
  SyncEngine engine_;
};

TEST_F(BackendPruneTest, CountLimitSparesWhatAMemberStillLacks) {
  std::vector<std::string> names;
  for (std::uint64_t i = 1; i <= 103; ++i) names.push_back(put(kOwn, 1'000'000 + i, i));
  const std::string pinned = put(kOwn, 999'000, 200);
  ASSERT_TRUE(storage::sync_backend_put_clip(*engine_.backend, pinned + ".pin", {}).ok());
  // The member holds every clip but the two oldest.
  store::VersionVector lacks_oldest;
  for (std::uint64_t s = 3; s <= 103; ++s) ASSERT_TRUE(store::version_vector_record(lacks_oldest, kOwn, s).ok());

  PruneInput in{{lacks_oldest}, 1'000'200, kPruneMaxAgeMs, kPruneBudgetBytes, folder_.clips};
  auto r = sync_backend_prune(engine_, in);
  ASSERT_TRUE(r.ok());
  // Of 103 unpinned clips, sequences 1 to 3 are beyond the limit of 100. The member has 3, so that
  // one goes; it lacks 1 and 2, so both stay and are counted in the second field. The pinned clip,
  // though the oldest, shows up in neither count.
  EXPECT_EQ(r.value(), (PruneReport{1, 2, 0, 0}));
  EXPECT_TRUE(listed(names[0]));
  EXPECT_TRUE(listed(names[1]));
  EXPECT_FALSE(listed(names[2]));
  EXPECT_TRUE(listed(names[3]));
  EXPECT_TRUE(listed(pinned));

  // With nobody to hold them, the limit removes the rest beyond 100; the pinned one stays.
  auto again = sync_backend_prune(engine_, PruneInput{{}, 1'000'200});
  // 102 unpinned clips were left, so the two spared before go now.
  EXPECT_EQ(again.value(), (PruneReport{2, 0, 0, 0}));
  EXPECT_TRUE(listed(pinned));
}

TEST_F(BackendPruneTest, OverTheBudgetTheOldestUnheldGoes) {
  const std::string small = put(kOther, 1'000, 1, 10);
  const std::string big = put(kOther, 2'000, 2, 10);
  // Only the indexed size changes, the file keeps its 10 bytes: the budget is measured from the
  // index. Dropping `small` brings the total to 9 bytes under the budget, so `big` stays.
  engine_.header_index[big].size = kPruneBudgetBytes - 9;  // total: 2 GiB + 1
  auto r = sync_backend_prune(engine_, PruneInput{{}, 3'000});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (PruneReport{0, 0, 1, 0}));
  EXPECT_FALSE(listed(small));
  EXPECT_TRUE(listed(big));
  // A name no longer listed leaves the index.
  EXPECT_FALSE(engine_.header_index.contains(small));
}

TEST_F(BackendPruneTest, OwnOldRemovesBeyondTheLimitOnly) {
  engine_.limits.history_limit = 2;
  const std::string a = put(kOwn, 1, 0), b = put(kOwn, 2, 0), c = put(kOwn, 3, 0);
  // Older than every own clip, yet neither counted nor removed: counting it would put two clips
  // over the limit, not one.
  put(kOther, 0, 0);
  EXPECT_EQ(sync_backend_prune_own_old(engine_).value(), 1u);
  EXPECT_FALSE(listed(a));
  EXPECT_TRUE(listed(b) && listed(c));
  EXPECT_EQ(sync_backend_prune_own_old(engine_).value(), 0u);
}

TEST_F(BackendPruneTest, ClearMarksEveryClipDeletedAndLeavesOtherFiles) {
  const std::string a = put(kOwn, 1, 1), b = put(kOwn, 2, 2), c = put(kOther, 3, 1);
  const std::string old_del = "5-0a1b2c3d-00bb.kst.del";
  ASSERT_TRUE(storage::sync_backend_put_clip(*engine_.backend, a + ".pin", {}).ok());
  ASSERT_TRUE(storage::sync_backend_put_clip(*engine_.backend, old_del, {}).ok());
  { std::ofstream(folder_.clips / "notes.txt") << "keep"; }  // another program's file
  engine_.remote_pin_names.insert(a);

  auto r = sync_backend_clear_remote(engine_);
  ASSERT_TRUE(r.ok());
  // Counts the clips alone, not the pin file, the earlier delete marker or the foreign file.
  EXPECT_EQ(r.value(), 3u);
  for (const auto& n : {a, b, c}) {
    EXPECT_FALSE(listed(n)) << n;
    EXPECT_TRUE(listed(n + ".del")) << n;
  }
  EXPECT_FALSE(listed(a + ".pin"));
  EXPECT_TRUE(listed(old_del));
  EXPECT_TRUE(listed("notes.txt"));  // not a clip file: not ours to remove
  EXPECT_TRUE(engine_.remote_pin_names.empty());
  EXPECT_TRUE(engine_.header_index.empty());
}

}  // namespace
}  // namespace kst::sync
