#include "core/json/describe.hpp"

#include <gtest/gtest.h>

namespace kst::json::detail {
namespace {

TEST(JsonDescribe, FloatsWithoutExponent) {
  EXPECT_EQ(float_plain(1.0), "1");
  EXPECT_EQ(float_plain(-1.5), "-1.5");
  EXPECT_EQ(float_plain(1e20), "100000000000000000000");
  EXPECT_EQ(float_plain(1e-7), "0.0000001");
  EXPECT_EQ(float_plain(-0.0), "-0");
  EXPECT_EQ(float_plain(0.1), "0.1");
  EXPECT_EQ(float_plain(123.456), "123.456");
}

TEST(JsonDescribe, FoundParts) {
  EXPECT_EQ(found_string("a\"b\\c\n\t\r"), "string \"a\\\"b\\\\c\\n\\t\\r\"");
  EXPECT_EQ(found_string(std::string("\x01\x7f\0", 3)), "string \"\\u{1}\\u{7f}\\0\"");
  EXPECT_EQ(found_string("caf\xc3\xa9 '/'"), "string \"caf\xc3\xa9 '/'\"");
  EXPECT_EQ(found(Value(nullptr)), "null");
  EXPECT_EQ(found(Value(false)), "boolean `false`");
  EXPECT_EQ(found(Value(-3)), "integer `-3`");
  EXPECT_EQ(found(Value(2.5)), "floating point `2.5`");
  EXPECT_EQ(found(Value(Array{})), "sequence");
  EXPECT_EQ(found(Value(Object{})), "map");
}

TEST(JsonDescribe, Alternatives) {
  std::vector<std::string_view> one{"a"}, two{"a", "b"}, three{"a", "b", "c"};
  EXPECT_EQ(alternatives(one), "`a`");
  EXPECT_EQ(alternatives(two), "`a` or `b`");
  EXPECT_EQ(alternatives(three), "one of `a`, `b`, `c`");
}

}  // namespace
}  // namespace kst::json::detail
