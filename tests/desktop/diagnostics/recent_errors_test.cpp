#include "desktop/diagnostics/recent_errors.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::diagnostics {
namespace {

TEST(RecentErrors, KeepsTheNewestHundredWithShortenedTexts) {
  for (int i = 0; i < 105; ++i) report_recent_log_push(i, "ctx" + std::to_string(i), "message");
  report_recent_log_push(200, std::string(90, 'c'), std::string(600, 'm'));
  const auto list = report_recent_log_entries();
  ASSERT_EQ(list.size(), kRecentErrorsKept);
  EXPECT_EQ(list.front().context, "ctx6");
  EXPECT_EQ(list.back().at_ms, 200u);
  EXPECT_EQ(list.back().context.size(), 80u);
  EXPECT_EQ(list.back().message.size(), 500u);
}

}  // namespace
}  // namespace kst::desktop::diagnostics
