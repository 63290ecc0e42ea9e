#include "desktop/settings/unicode_space.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::settings {
namespace {

TEST(UnicodeSpace, TrimsBothEndsAndKeepsWhatIsNotUtf8) {
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"  Office PC \t", "Office PC"},
      {"\u3000Desk\u00a0", "Desk"},
      {"\u2028 \u200b", "\u200b"},  // a zero-width space is no white space
      {"   ", ""},
      {"", ""},
      {" a\xff ", "a\xff "},  // from the first byte that is not UTF-8 on, kept as it is
      {"\xff b", "\xff b"},
  };
  for (const auto& [in, want] : kCases) EXPECT_EQ(trim_unicode_space(in), want) << in;
}

}  // namespace
}  // namespace kst::desktop::settings
