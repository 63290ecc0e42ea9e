#include "core/base/utf8.hpp"

#include <gtest/gtest.h>

namespace kst {
namespace {

TEST(Utf8, ValidatesStrictly) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},           // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x98\x80", true},   // emoji
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xC3", false},              // truncated
      {"\x80", false},              // lone continuation
      {"\xFF", false},
      {std::string_view("a\0b", 3), true},  // NUL is a scalar value
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::valid(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

TEST(Utf8, CountsAndCutsByScalarValue) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  EXPECT_EQ(utf8::count(s), 4u);
  EXPECT_EQ(utf8::cut(s, 0), "");
  EXPECT_EQ(utf8::cut(s, 2), "a\xC3\xA9");
  EXPECT_EQ(utf8::cut(s, 3), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(utf8::cut(s, 10), s);
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpartOnce) {
  // The Unicode standard's own example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
  // decodes to a, FFFD, FFFD, FFFD, b, FFFD, c, FFFD, FFFD, d.
  const std::string in = "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64";
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(utf8::lossy(in), "a" + r + r + r + "b" + r + "c" + r + r + "d");
  EXPECT_EQ(utf8::lossy("\xED\xA0\x80"), r + r + r);  // a surrogate is three subparts
  EXPECT_EQ(utf8::lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(utf8::lossy("\xF0\x9F\x98"), r);  // truncated at the end: one subpart
}

TEST(Utf8, AppendAndNextRoundTrip) {
  std::string out;
  for (char32_t cp : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) utf8::append(out, cp);
  std::size_t pos = 0;
  EXPECT_EQ(utf8::next(out, pos), U'a');
  EXPECT_EQ(utf8::next(out, pos), U'\u00e9');
  EXPECT_EQ(utf8::next(out, pos), U'\u20ac');
  EXPECT_EQ(utf8::next(out, pos), U'\U0001F600');
  EXPECT_EQ(utf8::next(out, pos), std::nullopt);
  std::string sur;
  utf8::append(sur, 0xD800);
  EXPECT_EQ(sur, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kst
