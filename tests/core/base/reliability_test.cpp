/*
 * Checks the set of named counters: their fixed order, their start at zero, and adding as opposed
 * to overwriting.
 */
#include "core/base/reliability.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kst {
namespace {

TEST(Reliability, FortyFourCountersInTheirOrderFromZero) {
  ReliabilityCounters c;
  const auto all = c.snapshot();
  ASSERT_EQ(all.size(), kReliabilityCount);
  for (const auto& v : all) EXPECT_EQ(v.value, 0u) << v.name;
  EXPECT_EQ(all.front().name, "push_sent");
  // Positions are pinned along with names, so inserting a counter in the middle fails here.
  EXPECT_EQ(all[25].name, "quic_rtt_ms_last");
  EXPECT_EQ(all[34].name, "web_starts");
  EXPECT_EQ(all.back().name, "delete_ledger_dropped");
  EXPECT_EQ(reliability_name(Reliability::kWebAuthFail), "web_auth_fail");
}

TEST(Reliability, AddsFromManyThreadsAndTheLastValueIsOverwritten) {
  ReliabilityCounters c;
  auto add = [&c] {
    // Two threads add 1000 each; a lost update would leave less than 2000.
    for (int i = 0; i < 1000; ++i) c.add(Reliability::kPushSent);
  };
  std::thread a(add), b(add);
  a.join();
  b.join();
  EXPECT_EQ(c.get(Reliability::kPushSent), 2000u);
  c.add(Reliability::kReversePushClips, 7);
  c.set(Reliability::kQuicRttMsLast, 30);
  c.set(Reliability::kQuicRttMsLast, 12);
  // Reads by position what was added by name: kReversePushClips sits at 5 and kQuicRttMsLast at
  // 25.
  EXPECT_EQ(c.snapshot()[5].value, 7u);
  EXPECT_EQ(c.snapshot()[25].value, 12u);
  reliability_add(nullptr, Reliability::kPushSent);  // nowhere to count: nothing happens
}

}  // namespace
}  // namespace kst
