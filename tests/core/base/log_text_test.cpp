/*
 * Checks that control characters in outside text come out as visible escapes and invalid bytes as
 * U+FFFD, while printable UTF-8 passes unchanged, so one text stays on one log line.
 */
#include "core/base/log_text.hpp"

#include <gtest/gtest.h>

namespace kst {
namespace {

TEST(LogOutside, OutsideTextCannotForgeOrHideLines) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Anna's phone", "Anna's phone"},
      {"name\n1700000000 pair: trusted", "name\\n1700000000 pair: trusted"},
      {"a\rb\tc\x1b[2Kd\x7f", "a\\rb\\tc\\x1b[2Kd\\x7f"},
      {"c1 \xC2\x85 end", "c1 \\u{85} end"},
      {"bad \xff utf8", "bad \xEF\xBF\xBD utf8"},
      {"caf\xC3\xA9 \xF0\x9F\x93\x8B", "caf\xC3\xA9 \xF0\x9F\x93\x8B"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_outside(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kst
