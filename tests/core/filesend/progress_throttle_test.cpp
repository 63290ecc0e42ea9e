#include "core/filesend/progress_throttle.hpp"

#include <gtest/gtest.h>

namespace kst::filesend {
namespace {

using std::chrono::milliseconds;

TEST(ProgressThrottle, FirstAndFinalPassOthersWaitTheInterval) {
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  ProgressThrottle t;
  std::vector<int> passed;
  for (int ms = 0; ms <= 900; ms += 100)
    if (emit_throttle_due_at(t, 10, 100, t0 + milliseconds(ms))) passed.push_back(ms);
  EXPECT_EQ(passed, (std::vector<int>{0, 300, 600, 900}));
  // Done reaching or passing the total always passes, however soon.
  EXPECT_TRUE(emit_throttle_due_at(t, 100, 100, t0 + milliseconds(901)));
  EXPECT_TRUE(emit_throttle_due_at(t, 101, 100, t0 + milliseconds(902)));
  // A clock that reads earlier than the last pass counts as no time.
  EXPECT_FALSE(emit_throttle_due_at(t, 1, 100, t0));

  ProgressThrottle empty;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(emit_throttle_due_at(empty, 0, 0, t0 + milliseconds(i)));
  ProgressThrottle live;
  EXPECT_TRUE(emit_throttle_due(live, 0, 10));
}

}  // namespace
}  // namespace kst::filesend
