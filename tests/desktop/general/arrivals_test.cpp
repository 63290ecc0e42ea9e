#include "desktop/general/arrivals.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::general {
namespace {

TEST(Arrivals, TheQueueKeepsTheLatestTwentyOldestFirstAndEmptiesWhenTaken) {
  ArrivalsQueue q;
  EXPECT_TRUE(arrivals_take(q).empty());
  for (int i = 1; i <= 25; ++i) recent_received_push(q, {"f" + std::to_string(i), "/dl/f" + std::to_string(i)});
  const auto taken = arrivals_take(q);
  ASSERT_EQ(taken.size(), 20u);
  EXPECT_EQ(taken.front(), (ArrivedFile{"f6", "/dl/f6"}));
  EXPECT_EQ(taken.back(), (ArrivedFile{"f25", "/dl/f25"}));
  EXPECT_TRUE(arrivals_take(q).empty());
  // Taken or not, every saved file stays known, so that the dialog's Open is still let through.
  const auto saved = arrivals_saved_paths(q);
  ASSERT_EQ(saved.size(), 25u);
  EXPECT_EQ(saved.front(), "/dl/f1");
  EXPECT_EQ(json::record_encode(std::vector<ArrivedFile>{{"a.txt", "/dl/a.txt"}}),
            R"([{"name":"a.txt","path":"/dl/a.txt"}])");
}

}  // namespace
}  // namespace kst::desktop::general
