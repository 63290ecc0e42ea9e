#include "desktop/history/history_state.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/history/loop_channel.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/settings/settings_fixture.hpp"

namespace kst::desktop::history {
namespace {

TEST(HistoryEntry, WritesItsKeysInOrderWithNulls) {
  HistoryEntry e{7, "1-d-0000.kst", 1, "d", "text/plain", "hi", false, std::nullopt, true, std::nullopt};
  EXPECT_EQ(json::record_encode(e),
            R"({"id":7,"name":"1-d-0000.kst","ts":1,"device":"d","mime":"text/plain","preview":"hi",)"
            R"("saved":false,"saved_path":null,"pinned":true,"thumb":null})");
}

TEST(SearchIdMap, ForgetsTheOldestAfterTwoThousand) {
  SearchIdMap m;
  for (std::uint64_t id = 1; id <= 2000; ++id) m.add(id, {"n" + std::to_string(id), "text/plain"});
  m.add(5, {"other", "text/plain"});  // already there: kept as it was, not re-queued
  EXPECT_EQ(m.find(5)->name, "n5");
  EXPECT_TRUE(m.find(1).has_value());
  m.add(2001, {"n2001", "text/plain"});
  EXPECT_FALSE(m.find(1).has_value());
  EXPECT_TRUE(m.find(2).has_value());
  EXPECT_TRUE(m.find(2001).has_value());
}

TEST(HistoryItemLookup, QueueBeforeSearchIds) {
  settings::test_support::SettingsFixture s;
  HistoryShared shared;
  HistoryLoopSlot loop;
  EngineClipSlot engine;
  SearchIdMap ids;
  ManualClock clock;
  HistoryRuntime rt{*s.store, s.live, shared, loop, engine, ids, std::nullopt, clock};
  HistoryEntry e;
  e.id = 3;
  e.name = "queued";
  e.mime = "image/png";
  shared.recent.lock()->push_back(e);
  ids.add(3, {"searched", "text/plain"});
  ids.add(4, {"searched", "text/plain"});
  EXPECT_EQ(history_item_lookup(rt, 3), (ClipRef{"queued", "image/png"}));
  EXPECT_EQ(history_item_lookup(rt, 4), (ClipRef{"searched", "text/plain"}));
  EXPECT_EQ(history_item_lookup(rt, 5), std::nullopt);
}

TEST(LoopChannel, DeliversQueuedMessagesThenReportsClosedOrTimedOut) {
  ManualClock clock;
  auto [tx, rx] = loop_channel<int>();
  tx.send(1);
  tx.send(2);
  tx.close();
  const auto deadline = clock.monotonic() + std::chrono::seconds(1);
  EXPECT_EQ(rx.receive_until(clock, deadline).second, 1);
  EXPECT_EQ(rx.receive_until(clock, deadline).second, 2);
  EXPECT_EQ(rx.receive_until(clock, deadline).first, LoopReceive::kClosed);

  auto [tx2, rx2] = loop_channel<int>();
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(rx2.receive_until(clock, deadline).first, LoopReceive::kTimedOut);
  tx2.send(3);
}

}  // namespace
}  // namespace kst::desktop::history
