/*
 * Checks the system clock against loose bounds and the manual clock against exact steps.
 */
#include "core/base/clock.hpp"

#include <gtest/gtest.h>

#include "core/testing/manual_clock.hpp"

namespace kst {
namespace {

TEST(Clock, SystemWallClockIsAfterTheEpochAndMonotonicNeverGoesBack) {
  EXPECT_GT(system_clock().wall_ms(), 1'600'000'000'000);
  auto a = system_clock().monotonic();
  auto b = system_clock().monotonic();
  // Two readings may fall on the same tick, so equal is allowed.
  EXPECT_LE(a, b);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock c(1000);
  EXPECT_EQ(c.wall_ms(), 1000);
  // Only differences between monotonic readings mean anything, hence the saved start.
  auto m0 = c.monotonic();
  c.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(c.wall_ms(), 1250);
  EXPECT_EQ(c.monotonic() - m0, std::chrono::milliseconds(250));
  c.set_wall_ms(-5);  // before the epoch reads as 0
  EXPECT_EQ(c.wall_ms(), 0);
}

}  // namespace
}  // namespace kst
