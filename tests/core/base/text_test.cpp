/*
 * Checks the text helpers on input spelled as byte escapes, so that character boundaries stay
 * visible: removing control and direction marks, cutting to a length, and escaping outside text
 * for log lines. The length limits count UTF-8 characters, not bytes.
 */
#include "core/base/text.hpp"

#include <gtest/gtest.h>

namespace kst {
namespace {

TEST(Text, StripControlsKeepsAtMostMaxChars) {
  const std::string letters(48, 'a');
  const std::string name = "\t\xe2\x80\xae" + letters;  // tab, U+202E, 48 letters: 50 characters
  // Removed characters do not use up the limit: 48 letters remain after stripping and 40 are kept.
  EXPECT_EQ(text_strip_controls(name, 40), std::string(40, 'a'));
  EXPECT_EQ(
      text_strip_controls("\t\n\r\x7f\xc2\x80\xc2\x9f\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9", 40),
      "");
  EXPECT_EQ(text_strip_controls("A\xe2\x80\x8d"
                                "B\xc3\xa9",
                                40),
            "A\xe2\x80\x8d"
            "B\xc3\xa9");  // U+200D stays
  // The emoji takes four bytes but counts as one character, so a limit of 2 leaves room for the x.
  EXPECT_EQ(text_strip_controls("\xf0\x9f\x98\x80xyz", 2), "\xf0\x9f\x98\x80x");
}

TEST(Text, TruncateCountsCharactersNotBytes) {
  const std::string s = "a\xc3\xa9\xf0\x9f\x98\x80z";  // 1, 2, 4 and 1 bytes
  EXPECT_EQ(text_truncate_chars(s, 3), "a\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(text_truncate_chars(s, 3).size(), 7u);
  EXPECT_EQ(text_truncate_chars(s, 10), s);
  EXPECT_EQ(text_truncate_chars(s, 0), "");
}

TEST(LogOutside, OutsideTextCannotForgeOrHideLines) {
  // Control characters come out as visible escapes, an invalid byte becomes U+FFFD, and printable
  // UTF-8 passes unchanged.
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
