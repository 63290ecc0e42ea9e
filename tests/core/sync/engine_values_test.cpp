/*
 * Checks how settings become the numbers and endpoints the engine works with: sizes and durations
 * that clamp instead of wrapping, and typed peer addresses that parse to a host and port or to
 * nothing.
 */
#include "core/sync/engine_values.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kst::sync {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

TEST(EngineValues, LoopValuesSaturate) {
  // A setting of 0 gives 201 * 1048576 bytes, while 2 GiB passes through unchanged.
  EXPECT_EQ(media_budget_bytes_for_loop(0), 210'763'776u);
  EXPECT_EQ(media_budget_bytes_for_loop(2'147'483'648u), 2'147'483'648u);
  EXPECT_EQ(days_to_ms(30), 2'592'000'000u);
  EXPECT_EQ(days_to_ms(0), 0u);
  // The product does not fit in 64 bits. A wrapped result could be a very short time, so it stops
  // at the maximum.
  EXPECT_EQ(days_to_ms(kMaxU64 / 1000), kMaxU64);
  EXPECT_EQ(minutes_to_ms(5), 300'000u);
  EXPECT_EQ(minutes_to_ms(kMaxU64 / 10), kMaxU64);
  // 0 becomes the largest value, so no clip size can exceed it.
  EXPECT_EQ(max_clip_bytes_effective(0), kMaxU64);
  EXPECT_EQ(max_clip_bytes_effective(26'214'400), 26'214'400u);
}

// A bare IPv6 address is all host, since its colons cannot be told from a port separator; a port
// needs the brackets. A port that is empty, 0 or above 65535 refuses the whole text and does not
// fall back to 41952.
TEST(EngineValues, ManualPeers) {
  struct Case {
    const char* text;
    std::optional<PeerEndpoint> want;
  };
  const Case cases[] = {
      {"192.168.1.20", PeerEndpoint{"192.168.1.20", 41952}},
      {"192.168.1.20:5000", PeerEndpoint{"192.168.1.20", 5000}},
      {"desk.local", PeerEndpoint{"desk.local", 41952}},
      {"fe80::1", PeerEndpoint{"fe80::1", 41952}},
      {"[fe80::1]", PeerEndpoint{"fe80::1", 41952}},
      {"[fe80::1]:6000", PeerEndpoint{"fe80::1", 6000}},
      {" 10.0.0.1 ", PeerEndpoint{"10.0.0.1", 41952}},
      {"host:0", std::nullopt},
      {"host:70000", std::nullopt},
      {"host:", std::nullopt},
      {":41952", std::nullopt},
      {"[fe80::1", std::nullopt},
      {"[fe80::1]x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(manual_peer_parse(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kst::sync
