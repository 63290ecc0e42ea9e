/*
 * Checks the link through which LAN peers read this device's clips and hand over their own. A
 * LinkedEngine holds an engine, its clip store and a link that share one EngineHandle, so what a
 * test commits or tombstones in the store is visible through the link at once. In the other
 * direction received clips go into the request queue, which the tests read themselves in place of
 * a sync loop.
 */
#include "desktop/sync/lan_engine_link.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/store/clip_store.hpp"
#include "core/sync/clip_commit.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "core/vault/sync_folder.hpp"
#include "desktop/sync/sync_loop_seam.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::sync {
namespace {

// Commits are counted under this id, so the version vector checks below have to ask for the same
// one.
const std::string kLinkDevice = "0a1b2c3d";

// An engine over a sync folder with its clip store, as the LAN link sees it.
struct LinkedEngine {
  // The body runs after the member initialisers, so the link already exists when the engine is
  // assigned. It works because both share the handle: the engine must be put into that handle, not
  // into a new one. Failures are EXPECTs since a constructor cannot use ASSERT.
  LinkedEngine() {
    // The key is filled before the engine and the store are opened, as both are given it.
    std::fill(std::begin(keys.current.bytes), std::end(keys.current.bytes), std::uint8_t{7});
    auto f = kst::vault::sync_folder_open(dir / "loc");
    EXPECT_TRUE(f.ok());
    folder = *f;
    handle->engine = kst::sync::sync_engine_new(std::make_shared<storage::FolderBackend>(folder), keys, kLinkDevice,
                                                kst::sync::EngineLimits{1 << 20, 100, false, false});
    auto s = store::clip_store_open_at(dir / "store", crypto::key_view(keys.current), clock);
    EXPECT_TRUE(s.ok());
    handle->engine.clip_store.emplace(std::move(s).value());
  }
  // Moves the clock on by a second first, so no two commits share a wall time: the first is made
  // at 1'700'000'001'000, the second at 1'700'000'002'000. A result other than a committed clip
  // makes std::get throw.
  std::string commit(std::string_view text) {
    clock.advance(std::chrono::milliseconds(1000));
    auto r = kst::sync::sync_commit_captured_clip(handle->engine, "text/plain", as_bytes(text), clock.wall_ms(),
                                                  kst::sync::CaptureFlags{true, false, false}, clock);
    EXPECT_TRUE(r.ok());
    return std::get<kst::sync::CommittedClip>(r.value()).name;
  }

  // The order of these members matters: link is built from handle, requests and clock, so it has
  // to come after them. Destruction runs the other way, which removes the temporary directory
  // last.
  test::TempDir dir;
  ManualClock clock{1'700'000'000'000};
  crypto::VaultKeyring keys;
  kst::vault::SyncFolder folder;
  std::shared_ptr<EngineHandle> handle = std::make_shared<EngineHandle>();
  std::shared_ptr<SyncRequestQueue> requests = std::make_shared<SyncRequestQueue>();
  std::shared_ptr<kst::lan::LanEngineLink> link = lan_engine_link_new(handle, requests, nullptr, clock);
};

TEST(LanEngineLink, ServesOnlyClipsThisDeviceStillHolds) {
  LinkedEngine e;
  const std::string kept = e.commit("kept");
  const std::string gone = e.commit("gone");
  EXPECT_TRUE(e.link->local_clip_by_name(kept));
  EXPECT_FALSE(e.link->local_clip_by_name("not-a-clip-name"));
  ASSERT_TRUE(store::clip_store_tombstone(*e.handle->engine.clip_store, gone).ok());
  EXPECT_TRUE(e.link->deleted(gone));
  EXPECT_FALSE(e.link->local_clip_by_name(gone));

  // What a peer lacks of this device's clips: the tombstoned one is never offered.
  const auto vv = e.link->cached_version_vector();
  ASSERT_TRUE(vv);
  // The tombstoned clip still counts as sequence 2. Only the list of names offered to the peer
  // leaves it out, so a request for 1 to 2 gets the first clip alone.
  EXPECT_EQ(store::version_vector_highest_held(*vv, kLinkDevice), 2u);
  EXPECT_EQ(e.link->names_peer_lacks({{kLinkDevice, 1, 2}}), std::vector<std::string>{kept});
}

// A large clip is kept by the store on disk only; a peer asking for it gets its bytes read back.
TEST(LanEngineLink, ServesALargeClipFromTheStoresFile) {
  LinkedEngine e;
  e.clock.advance(std::chrono::milliseconds(1000));
  const std::string text(std::size_t{1} << 20, 'x');
  // Committed here and not through commit(), which returns just the name; this test also needs the
  // sealed bytes to compare with.
  auto r = kst::sync::sync_commit_captured_clip(e.handle->engine, "text/plain", as_bytes(text), e.clock.wall_ms(),
                                                kst::sync::CaptureFlags{true, false, false}, e.clock);
  ASSERT_TRUE(r.ok());
  const auto& committed = std::get<kst::sync::CommittedClip>(r.value());
  const store::ClipRecord* held = store::clip_store_find(*e.handle->engine.clip_store, committed.name);
  ASSERT_NE(held, nullptr);
  // Shows that the store holds no bytes in memory; without this check the test could pass without
  // the file being read.
  EXPECT_TRUE(held->kst_bytes.empty());
  const auto served = e.link->local_clip_by_name(committed.name);
  ASSERT_TRUE(served);
  EXPECT_TRUE(*served == committed.sealed);
}

TEST(LanEngineLink, HandsClipsToTheLoopAndRaisesTheCaptureCounter) {
  LinkedEngine e;
  (void)e.commit("one");
  e.link->store_received_clip("1700000000001-0b0b0b0b-abcd.kst", to_bytes("sealed"));
  // Does not wait, so the clip has to be in the queue by the time store_received_clip returns.
  auto r = e.requests->try_receive();
  ASSERT_TRUE(r);
  const auto* got = std::get_if<LanClipReceivedRequest>(&*r);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->sealed, to_bytes("sealed"));

  // A peer holding sequences of ours this device no longer counts: the counter moves past them,
  // unless the jump is too far to be real.
  const std::uint64_t before = e.handle->engine.clip_store->this_device_seq();
  // With a counter at 1, a claim of 1'000'002 leaves it at 1, while the claim of 6 that follows
  // moves it to 6 or beyond.
  e.link->peer_vector_seen("0b0b0b0b", {{kLinkDevice, store::DeviceProgress{before + 1'000'001, {}, 0}}});
  EXPECT_EQ(e.handle->engine.clip_store->this_device_seq(), before);
  e.link->peer_vector_seen("0b0b0b0b", {{kLinkDevice, store::DeviceProgress{before + 5, {}, before + 5}}});
  EXPECT_GE(e.handle->engine.clip_store->this_device_seq(), before + 5);

  // A closed loop: the clip is dropped with one line.
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  e.requests->close();
  e.link->store_received_clip("1700000000002-0b0b0b0b-abcd.kst", to_bytes("late"));
  // The earlier sink is put back before the check, so later tests do not log into this one.
  set_log_sink(previous);
  EXPECT_TRUE(
      log->contains("error: lan clip 1700000000002-0b0b0b0b-abcd.kst not handed to the sync loop (channel closed)"));
}

// A member's vector is kept for the device-health view, with when it came.
TEST(LanEngineLink, AMembersVectorIsKeptWithItsTime) {
  LinkedEngine e;
  auto db = kst::history::open_peer_state_table(e.dir / "history.db");
  ASSERT_TRUE(db.ok());
  // The fixture's own link was given a null table, so this test builds a second link over the same
  // handle with a real one.
  auto link = lan_engine_link_new(e.handle, e.requests, *db, e.clock);
  store::VersionVector vv;
  ASSERT_TRUE(store::version_vector_record(vv, kLinkDevice, 1).ok());
  link->peer_vector_seen("0b0b0b0b", vv);
  const auto saved = kst::history::peer_state_load_all(**db);
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->size(), 1u);
  // Exact equality holds because a manual clock stands still unless it is advanced.
  EXPECT_EQ(saved->at("0b0b0b0b").seen_ms, static_cast<std::uint64_t>(e.clock.wall_ms()));
  EXPECT_TRUE(store::version_vector_contains(saved->at("0b0b0b0b").vv, kLinkDevice, 1));
}

}  // namespace
}  // namespace kst::desktop::sync
