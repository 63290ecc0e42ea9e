#include "core/sync/search_text.hpp"

#include <gtest/gtest.h>

namespace kst::sync {
namespace {

TEST(SearchText, NeedleTrimsUnicodeSpaceAndLowerCasesFully) {
  const struct {
    const char* query;
    const char* needle;
  } cases[] = {
      {"  Invoice\t", "invoice"},
      {"\u00a0\u3000ÉCOLE\u2003", "école"},
      {"ΟΔΟΣ", "οδος"},        // a final capital sigma takes the final form
      {"ΣΟΦΙΑ", "σοφια"},      // elsewhere the medial one
      {"STRASSE", "strasse"},  // lower-casing only: "ß" and "ss" stay apart
      {"\u1E9E", "ß"},
      {"İ", "i\u0307"},  // full mapping: one character becomes two
      {" \u00a0 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(search_needle(c.query), c.needle) << c.query;
  EXPECT_TRUE(search_text_matches("Dear STRAẞE office", search_needle("straße")));
  EXPECT_FALSE(search_text_matches("STRASSE", search_needle("straße")));
  EXPECT_EQ(search_lower("a\xFF"
                         "B"),
            "a\xEF\xBF\xBD"
            "b");
}

// ASCII texts are matched in place; the answers are those of the lowered copy, also where a
// character outside ASCII lowers to an ASCII letter (the Kelvin sign to "k").
TEST(SearchText, MatchesAsTheLoweredTextWould) {
  const struct {
    const char* text;
    const char* query;
    bool found;
  } cases[] = {
      {"Meeting AT Noon", "at noon", true},
      {"Meeting AT Noon", "MEETING", true},
      {"noo", "noon", false},
      {"abcab", "cab", true},
      {"ab", "", true},
      {"", "a", false},
      {"", "", true},
      {"ECOLE", "école", false},
      {"5 \u212A", "5 k", true},
      {"[Z]", "[z]", true},
      {"@`", "`", true},
      {"aaAab", "aab", true},             // a start in either case, the first few false
      {"xxxAB", "ab", true},              // at the very end
      {"A", "ab", false},                 // the needle longer than what is left
      {"abc", "abcd", false},             // longer than the whole text
      {"Zebra crossing", "zebra", true},  // only the capital can start it
      {"ab\nAB", "b\na", true},
  };
  for (const auto& c : cases) {
    const std::string needle = search_needle(c.query);
    EXPECT_EQ(search_text_matches(c.text, needle), c.found) << c.text << " / " << c.query;
    EXPECT_EQ(search_lower(c.text).find(needle) != std::string::npos, c.found) << c.text;
  }
}

}  // namespace
}  // namespace kst::sync
