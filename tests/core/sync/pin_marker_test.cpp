/*
 * Checks that pinning a clip changes two places together: the pinned flag in the local store and a
 * ".pin" marker beside the clip in the sync folder. The fixture opens both, commits one clip
 * through the engine, and keeps its name for the tests. They then drive the change through pin()
 * and look at each place on its own.
 */
#include "core/sync/pin_marker.hpp"

#include <gtest/gtest.h>

#include "core/storage/folder_backend.hpp"
#include "core/sync/clip_commit.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::sync {
namespace {

class PinMarkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key has to be filled before the engine and the store are made, since both are given it
    // below.
    std::fill(std::begin(keys_.current.bytes), std::end(keys_.current.bytes), std::uint8_t{7});
    auto folder = vault::sync_folder_open(dir_ / "loc");
    ASSERT_TRUE(folder.ok());
    folder_ = folder.value();
    engine_ = sync_engine_new(std::make_shared<storage::FolderBackend>(folder_), keys_, "0a1b2c3d",
                              EngineLimits{1 << 20, 100, false, false});
    auto s = store::clip_store_open_at(dir_ / "store", crypto::key_view(keys_.current), clock_);
    ASSERT_TRUE(s.ok());
    // The engine needs its store before the commit that follows.
    engine_.clip_store.emplace(std::move(s).value());
    auto r = sync_commit_captured_clip(engine_, "text/plain", as_bytes("pin me"), clock_.wall_ms(),
                                       CaptureFlags{true, false, false}, clock_);
    ASSERT_TRUE(r.ok());
    // std::get throws if the commit ended in anything but a CommittedClip, so no test runs without
    // a valid name.
    name_ = std::get<CommittedClip>(r.value()).name;
  }
  // Both halves, as the sync loop runs them: the store's under the engine lock, the marker after.
  Status pin(bool pinned) {
    // No change counts as success here, so a test for that case must look at the returned optional
    // itself. A failure in the store half returns before the marker is touched.
    auto change = sync_backend_pin_marker(engine_, name_, pinned);
    if (!change) return {};
    KST_TRY_STATUS(std::move(change->store));
    return change->marker(*engine_.backend);
  }
  // The clip must be in the store, as the result of the search is dereferenced unchecked.
  bool store_pinned() { return store::clip_store_find(*engine_.clip_store, name_)->pinned; }
  bool marker() { return std::filesystem::exists(folder_.clips / (name_ + ".pin")); }

  // Members are destroyed in reverse order, so the directory and the clock outlive the engine and
  // the store inside it.
  test::TempDir dir_;
  ManualClock clock_{1'700'000'000'000};
  crypto::VaultKeyring keys_;
  vault::SyncFolder folder_;
  SyncEngine engine_;
  std::string name_;
};

TEST_F(PinMarkerTest, PinAndUnpinTwiceEach) {
  for (int i = 0; i < 2; ++i) {  // a marker already there, or already gone, is no failure
    ASSERT_TRUE(pin(true).ok());
    EXPECT_TRUE(marker());
    EXPECT_TRUE(store_pinned());
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pin(false).ok());
    EXPECT_FALSE(marker());
    EXPECT_FALSE(store_pinned());
  }
  // The engine's view of the location's pins is the poll's to change.
  EXPECT_TRUE(engine_.remote_pin_names.empty());
}

TEST_F(PinMarkerTest, WithSyncPinsOffNothingChanges) {
  // With the switch off the call returns no change, so neither half exists to be run.
  engine_.sync_pins = false;
  EXPECT_FALSE(sync_backend_pin_marker(engine_, name_, true).has_value());
  EXPECT_FALSE(marker());
  EXPECT_FALSE(store_pinned());
}

}  // namespace
}  // namespace kst::sync
