#include "desktop/diagnostics/recent_errors.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::diagnostics {
namespace {

TEST(RecentErrors, KeepsTheNewestHundredWithShortenedTexts) {
  RecentErrors errors;
  for (int i = 0; i < 105; ++i) errors.push(i, "ctx" + std::to_string(i), "message");
  errors.push(200, std::string(90, 'c'), std::string(600, 'm'));
  const auto list = errors.entries();
  ASSERT_EQ(list.size(), kRecentErrorsKept);
  EXPECT_EQ(list.front().context, "ctx6");
  EXPECT_EQ(list.back().at_ms, 200u);
  EXPECT_EQ(list.back().context.size(), 80u);
  EXPECT_EQ(list.back().message.size(), 500u);
}

TEST(RecentErrors, EachListIsItsOwn) {
  RecentErrors a;
  RecentErrors b;
  a.push(1, "ctx", "only in a");
  EXPECT_EQ(a.entries().size(), 1u);
  EXPECT_TRUE(b.entries().empty());
}

}  // namespace
}  // namespace kst::desktop::diagnostics
