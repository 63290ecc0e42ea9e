#include "desktop/filesend/p2p_activity.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kst::desktop::filesend {
namespace {

struct Heard {
  P2pActivity a;
  std::vector<int> signals;
  Heard() {
    a.signal = [this](P2pSignal s) { signals.push_back(static_cast<int>(s)); };
  }
};

TEST(P2pActivity, OnlyLeavingAndReturningToZeroIsHeard) {
  Heard h;
  p2p_window_set(h.a, true);
  p2p_window_set(h.a, true);  // no change: nothing taken
  {
    // A send that ends while the tab is open posts nothing.
    P2pActivityUnit send(&h.a);
    EXPECT_EQ(h.a.count.load(), 2u);
  }
  p2p_window_set(h.a, false);
  p2p_window_set(h.a, false);
  EXPECT_EQ(h.signals, (std::vector<int>{1, 2}));
  EXPECT_EQ(h.a.count.load(), 0u);

  // Two overlapping sends: active at the first take, inactive at the last give-back.
  auto first = std::make_unique<P2pActivityUnit>(&h.a);
  auto second = std::make_unique<P2pActivityUnit>(&h.a);
  first.reset();
  EXPECT_EQ(h.signals.size(), 3u);
  second.reset();
  EXPECT_EQ(h.signals, (std::vector<int>{1, 2, 1, 2}));
  p2p_activity_give_back(h.a);  // never below 0, and nothing heard
  EXPECT_EQ(h.a.count.load(), 0u);
  EXPECT_EQ(h.signals.size(), 4u);
  const P2pActivityUnit none(nullptr);
}

}  // namespace
}  // namespace kst::desktop::filesend
