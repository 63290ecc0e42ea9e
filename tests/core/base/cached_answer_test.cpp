/*
 * Checks that a one-entry cache calls its maker only for a new key or after forget().
 */
#include "core/base/cached_answer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kst {
namespace {

TEST(CachedAnswer, MakesAgainOnlyWhenTheKeyMovesOrItWasForgotten) {
  CachedAnswer<int, std::string> cache;
  int made = 0;
  // Numbers each answer, so a repeated text proves that the maker was not called.
  auto make = [&] { return "answer " + std::to_string(++made); };
  EXPECT_EQ(cache.get(1, make), "answer 1");
  EXPECT_EQ(cache.get(1, make), "answer 1");
  EXPECT_EQ(cache.get(2, make), "answer 2");
  EXPECT_EQ(cache.get(1, make), "answer 3");  // only the last key is kept
  cache.forget();
  EXPECT_EQ(cache.get(1, make), "answer 4");
  EXPECT_EQ(made, 4);
}

}  // namespace
}  // namespace kst
