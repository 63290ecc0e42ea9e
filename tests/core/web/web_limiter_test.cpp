#include "core/web/web_limiter.hpp"

#include <gtest/gtest.h>

namespace kst::web {
namespace {

TEST(WebAuthLimiterTest, DelaysGrowThenTheTenthFailureBlocks) {
  WebAuthLimiter l;
  const std::string ip = "192.168.1.5";
  std::uint64_t now = 10'000;
  const std::uint64_t expected_delay[] = {0, 0, 0, 0, 0, 1, 2, 4, 8, 16};
  for (std::uint64_t d : expected_delay) {
    EXPECT_EQ(web_auth_limiter_check(l, ip, now), (WebAuthDecision{true, d}));
    web_auth_limiter_settle(l, ip, false, now);
  }
  EXPECT_EQ(web_auth_limiter_check(l, ip, now), (WebAuthDecision{false, 900}));
  now += 900;
  EXPECT_EQ(web_auth_limiter_check(l, ip, now), (WebAuthDecision{true, 32}));
  web_auth_limiter_settle(l, ip, false, now);
  EXPECT_EQ(web_auth_limiter_check(l, ip, now + 1), (WebAuthDecision{false, 899}));
  EXPECT_EQ(web_auth_limiter_check(l, ip, now + 900), (WebAuthDecision{true, 60}));
  // A success forgets the address, while its failures still count for the hour.
  web_auth_limiter_forget(l, ip);
  EXPECT_EQ(web_auth_limiter_failures(l, ip), 0u);
  EXPECT_EQ(l.failures.size(), 11u);
}

TEST(WebAuthLimiterTest, GlobalCapsStopEveryAddress) {
  WebAuthLimiter l;
  const std::uint64_t t0 = 100'000;
  for (int i = 0; i < 60; ++i) web_auth_limiter_record_failure(l, "10.0.0." + std::to_string(i % 50), t0 + i);
  EXPECT_TRUE(web_auth_limiter_paused(l, t0 + 60));
  EXPECT_FALSE(web_auth_limiter_hourly_capped(l, t0 + 60));
  // Until the 60th newest failure (the first one, at t0) is 600 s old.
  EXPECT_EQ(web_auth_limiter_check(l, "10.9.9.9", t0 + 60), (WebAuthDecision{false, 540}));
  EXPECT_TRUE(web_auth_limiter_check(l, "10.9.9.9", t0 + 600).allow);
  web_auth_limiter_settle(l, "10.9.9.9", true, t0 + 600);
  for (int i = 0; i < 40; ++i) web_auth_limiter_record_failure(l, "10.1.0." + std::to_string(i), t0 + 700);
  EXPECT_TRUE(web_auth_limiter_hourly_capped(l, t0 + 700));
  EXPECT_EQ(web_auth_limiter_check(l, "10.9.9.9", t0 + 700), (WebAuthDecision{false, 3600 - 700}));
  // A failure 3600 s old no longer counts; one 3599 s old does.
  EXPECT_TRUE(web_auth_limiter_hourly_capped(l, t0 + 3599));
  EXPECT_FALSE(web_auth_limiter_hourly_capped(l, t0 + 3600));
  web_auth_limiter_clear(l);
  EXPECT_EQ(web_auth_limiter_check(l, "10.0.0.1", t0 + 701), (WebAuthDecision{true, 0}));
}

TEST(WebAuthLimiterTest, ReservedAttemptsCountWhileTheyAreInFlight) {
  WebAuthLimiter l;
  const std::uint64_t now = 5000;
  // Thirty tries of one address decided at once: only ten are let through before the block.
  int allowed = 0;
  for (int i = 0; i < 30; ++i) allowed += web_auth_limiter_check(l, "10.0.0.7", now).allow ? 1 : 0;
  EXPECT_EQ(allowed, 10);
  for (int i = 0; i < allowed; ++i) web_auth_limiter_settle(l, "10.0.0.7", false, now);
  EXPECT_EQ(l.pending, 0u);
  EXPECT_EQ(web_auth_limiter_failures(l, "10.0.0.7"), 10u);
  EXPECT_EQ(web_auth_limiter_check(l, "10.0.0.7", now), (WebAuthDecision{false, 900}));
  // The ten-minute cap holds for reservations of many addresses too.
  WebAuthLimiter g;
  int through = 0;
  for (int i = 0; i < 200; ++i) through += web_auth_limiter_check(g, "10.2.0." + std::to_string(i), now).allow;
  EXPECT_EQ(through, 60);
  // A success settles its reservation and forgets the address.
  WebAuthLimiter s;
  ASSERT_TRUE(web_auth_limiter_check(s, "10.3.0.1", now).allow);
  web_auth_limiter_settle(s, "10.3.0.1", true, now);
  EXPECT_TRUE(s.by_address.empty());
  EXPECT_EQ(s.pending, 0u);
}

TEST(WebAuthLimiterTest, TheAddressTableKeepsTheRecentFailures) {
  WebAuthLimiter l;
  for (std::uint64_t i = 0; i <= kAuthMaxAddresses; ++i)
    web_auth_limiter_record_failure(l, "a" + std::to_string(i), 1'000'000 + i * 4);
  EXPECT_EQ(l.by_address.size(), kAuthMaxAddresses);
  EXPECT_EQ(web_auth_limiter_failures(l, "a0"), 0u);
  EXPECT_EQ(web_auth_limiter_failures(l, "a1"), 1u);
  EXPECT_LE(l.failures.size(), kAuthMaxTimes);
}

}  // namespace
}  // namespace kst::web
