#include "desktop/settings/host_name_words.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::settings {
namespace {

TEST(HostNameWords, SplitsAndUpperCasesTheFirstCharacter) {
  struct Case {
    std::string_view host;
    std::string_view title;
  };
  const Case cases[] = {
      {"DESKTOP-ab12cd", "DESKTOP Ab12cd"},
      {"my_pc--office", "My Pc Office"},
      {"\xC3\x9F"
       "eta-box",
       "SSeta Box"},                                 // ß has a two-letter upper case
      {"-_ lead\xE2\x80\x83trail_ ", "Lead Trail"},  // U+2003 EM SPACE is white space
      {"\xC7\x86x", "\xC7\x84x"},                    // ǆ -> Ǆ (upper case, not title case)
      {"istanbul", "Istanbul"},                      // no locale-dependent dotted I
      {"9lives", "9lives"},
      {"", ""},
      {"---", ""},
      {"a\xFF"
       "b",
       "A\xEF\xBF\xBD"
       "b"},  // a byte that is not UTF-8 becomes U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(host_name_title(c.host), c.title) << c.host;
  EXPECT_EQ(host_name_words("a-b"), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace kst::desktop::settings
