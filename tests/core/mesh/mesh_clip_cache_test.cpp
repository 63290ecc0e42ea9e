/*
 * Tests the in-memory clip cache and the pin, unpin and delete markers kept beside it. Storing a
 * clip is what triggers eviction, by count, total size or age, and evicting a clip also drops the
 * record of which peers hold it. That record decides what counts as pending for a peer. Markers
 * are kept apart from the clips, cut back when they grow too many, and handed out in pages with a
 * cursor per peer.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/mesh/mesh_state.hpp"
#include "core/testing/manual_clock.hpp"

namespace kst::mesh {
namespace {

struct CacheFixture : ::testing::Test {
  ManualClock clock{1'800'000'000'000};
  MeshState m{clock, nullptr, "5e1f0000"};
  // The leading number has 13 digits and grows with i, so names sort in the order of their index.
  static std::string name(int i) { return fmt::format("{:013}-c{}.kst", 1'700'000'000'000 + i, i); }
  std::size_t cached() { return m.clip_cache.lock()->entries.size(); }
};

TEST_F(CacheFixture, LimitsFirstStoreWinsAndFifo) {
  // 65 stores against a limit of 64 push out the oldest, name(0). The holder noted next is for
  // name(1), which is the next to go.
  for (int i = 0; i < 65; ++i) mesh_clip_store(m, name(i), Bytes(10, 1), true);
  mesh_note_peer_has(m, name(1), "p");
  EXPECT_EQ(cached(), 64u);
  EXPECT_FALSE(mesh_clip_lookup(m, name(0)));
  EXPECT_TRUE(mesh_clip_lookup(m, name(64)));
  mesh_clip_store(m, name(65), Bytes(10, 1), true);
  EXPECT_FALSE(mesh_clip_lookup(m, name(1)));
  EXPECT_FALSE(m.held_by.lock()->contains(name(1)));  // its holder set went with it

  // The first store of a name wins.
  mesh_clip_store(m, name(65), Bytes(3, 9), false);
  EXPECT_EQ(*mesh_clip_lookup(m, name(65)), Bytes(10, 1));

  // 48 MiB: a second clip evicts a 50 MiB one; a single 60 MiB clip stays alone (listed, its
  // bytes left to this device's store).
  MeshState big{clock, nullptr, "5e1f0000"};
  mesh_clip_store(big, name(0), Bytes(50u << 20, 0), true);
  // A clip above the limit is not refused while it is alone; its full size still counts towards
  // the total.
  EXPECT_EQ(big.clip_cache.lock()->total_bytes, 50u << 20);
  mesh_clip_store(big, name(1), Bytes(1, 0), true);
  EXPECT_FALSE(mesh_clip_cached(big, name(0)));
  EXPECT_EQ(big.clip_cache.lock()->total_bytes, 1u);
  MeshState alone{clock, nullptr, "5e1f0000"};
  mesh_clip_store(alone, name(0), Bytes(60u << 20, 0), true);
  EXPECT_TRUE(mesh_clip_cached(alone, name(0)));
  EXPECT_FALSE(mesh_clip_lookup(alone, name(0)));

  // Six hours: dropped by the next store, not by a lookup.
  MeshState aging{clock, nullptr, "5e1f0000"};
  mesh_clip_store(aging, name(0), Bytes(1, 0), true);
  clock.advance(std::chrono::hours(6));
  EXPECT_TRUE(mesh_clip_lookup(aging, name(0)));
  mesh_clip_store(aging, name(1), Bytes(1, 0), true);
  EXPECT_FALSE(mesh_clip_lookup(aging, name(0)));
}

TEST_F(CacheFixture, PendingCountsOwnClipsThePeerLacks) {
  mesh_clip_store(m, name(0), Bytes(1, 0), true);
  mesh_clip_store(m, name(1), Bytes(1, 0), true);
  mesh_clip_store(m, name(2), Bytes(1, 0), false);  // came from a peer
  mesh_note_peer_has(m, name(0), "p");
  // Of the two own clips, p already has name(0), which leaves one; q has neither. The clip that
  // came from a peer counts for nobody.
  EXPECT_EQ(mesh_pending_count(m, "p"), 1u);
  EXPECT_EQ(mesh_pending_count(m, "q"), 2u);
  const auto missing = mesh_clips_missing_on_peer_pairs(m, "p", [](std::string_view) { return true; });
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].first, name(1));
  // The filter drops what is no longer wanted.
  EXPECT_EQ(mesh_clip_names_for(m, [&](std::string_view n) { return n != name(1); }).size(), 2u);
  EXPECT_FALSE(mesh_clip_lookup(m, name(1)));
}

TEST_F(CacheFixture, MarkersKeepTheNewestAndADeleteForgetsTheClip) {
  mesh_clip_store(m, name(0), Bytes(1, 0), true);
  mesh_record_marker(m, {name(0), "pin", 200});
  mesh_record_marker(m, {name(0), "del", 100});  // older: the record stays, the clip goes
  EXPECT_FALSE(mesh_clip_lookup(m, name(0)));
  EXPECT_EQ(m.markers.lock()->at(name(0)).kind, "pin");
  mesh_record_marker(m, {name(0), "unpin", 300});
  EXPECT_EQ(m.markers.lock()->at(name(0)).kind, "unpin");

  MeshState many{clock, nullptr, "5e1f0000"};
  // After marker 65537 the table is back to 61440 entries. The 4097 oldest are gone, so the first
  // one left has time 4098.
  for (std::uint64_t i = 1; i <= 65'537; ++i) mesh_record_marker(many, {fmt::format("m{:06}", i), "pin", i});
  const auto kept = mesh_markers_sorted(many);
  ASSERT_EQ(kept.size(), 61'440u);
  EXPECT_EQ(kept.front().ts, 65'537u - 61'440u + 1);
  EXPECT_EQ(kept.back().ts, 65'537u);
}

TEST_F(CacheFixture, MarkerPagesWalkTheTablePerPeer) {
  for (std::uint64_t i = 0; i < 5'000; ++i) mesh_record_marker(m, {fmt::format("m{:04}", i), "pin", 1000 + i});
  // 5000 markers make pages of 2048, 2048 and 904. Each call moves the peer's cursor on, and the
  // fourth starts again from the beginning.
  struct Page {
    std::uint64_t first, last;
  } pages[] = {{0, 2047}, {2048, 4095}, {4096, 4999}, {0, 2047}};
  for (const auto& p : pages) {
    const auto page = mesh_markers_page_for_peer(m, "p");
    ASSERT_EQ(page.size(), p.last - p.first + 1);
    EXPECT_EQ(page.front().ts, 1000 + p.first);
    EXPECT_EQ(page.back().ts, 1000 + p.last);
  }
  EXPECT_EQ(mesh_markers_page_for_peer(m, "other").front().ts, 1000u);  // each peer has its own cursor
  EXPECT_EQ(mesh_markers_page(m).size(), 2048u);
}

}  // namespace
}  // namespace kst::mesh
