/*
 * Tests the limits on pairing requests and joiner sightings: a request window per address, a
 * single pairing slot, repeat suppression per relay and fingerprint, and holds on a relay. Time
 * moves only when a test advances the manual clock, and random bytes come from the fixture, so
 * each boundary can be hit exactly.
 */
#include <gtest/gtest.h>

#include "core/mesh/mesh_state.hpp"
#include "core/testing/manual_clock.hpp"

namespace kst::mesh {
namespace {

using std::chrono::seconds;

struct AdmissionFixture : ::testing::Test {
  ManualClock clock;
  // Read at every call for random bytes, so a test can change it after m is built. It and the
  // clock stand before m because members are built in declaration order.
  std::uint8_t random_byte = 0;
  MeshState m{clock,
              [this](std::span<std::uint8_t> out) -> Status {
                for (auto& b : out) b = random_byte;
                return {};
              },
              "5e1f0000"};
};

TEST_F(AdmissionFixture, PairRequestWindowPerAddress) {
  const auto ip = *parse_ip_address("192.168.1.5");
  // One request at 0 s and five at 1 s. At 60 s the first has left the window and a sixth fits
  // again, which also shows that refused tries are not counted.
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(pair_request_rate_check(m, ip)) << i;
    if (i == 0) clock.advance(seconds(1));
  }
  EXPECT_FALSE(pair_request_rate_check(m, ip));
  EXPECT_TRUE(pair_request_rate_check(m, *parse_ip_address("192.168.1.6")));
  clock.advance(seconds(58));  // the first request is 59 s old: still counted
  EXPECT_FALSE(pair_request_rate_check(m, ip));
  clock.advance(seconds(1));
  EXPECT_TRUE(pair_request_rate_check(m, ip));

  // Sources whose requests are all old are dropped once the table grows past 256.
  for (int i = 0; i < 300; ++i) {
    IpAddress other{};
    other.bytes = {10, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    ASSERT_TRUE(pair_request_rate_check(m, other));
    // 300 steps of 0.3 s span 90 s, so the earliest sources have aged out before the table passes
    // 256.
    clock.advance(std::chrono::milliseconds(300));
  }
  EXPECT_LE(m.pair_rate.lock()->size(), 257u);
}

TEST_F(AdmissionFixture, PairSlotIsSingle) {
  EXPECT_TRUE(mesh_pair_slot_take(m));
  EXPECT_FALSE(mesh_pair_slot_take(m));
  mesh_pair_slot_release(m);
  EXPECT_TRUE(mesh_pair_slot_take(m));
}

TEST_F(AdmissionFixture, SightingsAndRelayHolds) {
  EXPECT_TRUE(mesh_joiner_seen_store(m, "relay-a", "fp"));
  clock.advance(seconds(9));
  EXPECT_FALSE(mesh_joiner_seen_store(m, "relay-a", "fp"));
  EXPECT_TRUE(mesh_joiner_seen_store(m, "relay-b", "fp"));
  clock.advance(seconds(1));
  EXPECT_TRUE(mesh_joiner_seen_store(m, "relay-a", "fp"));
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(mesh_joiner_seen_store(m, "r", "fp" + std::to_string(i)));
    clock.advance(std::chrono::milliseconds(100));
  }
  EXPECT_LE(m.sightings.lock()->size(), 257u);

  random_byte = 0xff;  // the hold shortened by almost a quarter: 45 s
  EXPECT_EQ(mesh_joiner_seen_hold(m, "p"), std::make_pair(true, 0u));
  EXPECT_FALSE(mesh_joiner_seen_allowed(m, "p"));
  EXPECT_FALSE(mesh_joiner_seen_allowed(m, "p"));
  EXPECT_EQ(mesh_joiner_seen_hold(m, "p"), std::make_pair(false, 0u));  // still held: no log
  clock.advance(seconds(44));
  EXPECT_FALSE(mesh_joiner_seen_allowed(m, "p"));
  clock.advance(seconds(2));
  EXPECT_TRUE(mesh_joiner_seen_allowed(m, "p"));
  // The new hold reports the three refusals since the last one.
  EXPECT_EQ(mesh_joiner_seen_hold(m, "p"), std::make_pair(true, 3u));
  // A successful send lifts the hold that has just begun, without waiting for it to run out.
  mesh_joiner_seen_sent(m, "p");
  EXPECT_TRUE(mesh_joiner_seen_allowed(m, "p"));
}

}  // namespace
}  // namespace kst::mesh
