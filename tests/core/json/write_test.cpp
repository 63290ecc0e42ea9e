/*
 * Compares the writer's exact output text for strings, floats and whole values, in compact and
 * indented form.
 */
#include "core/json/write.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kst::json {
namespace {

TEST(JsonWrite, StringEscapes) {
  std::string out;
  append_string(out, "q\" b\\ \b\f\n\r\t \x01\x1f / \xc3\xa9 \x7f");
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f / \xc3\xa9 \x7f\"");
  out.clear();
  // The explicit length keeps the NUL; built from the pointer alone, the view would be empty.
  append_string(out, std::string_view("\0", 1));
  EXPECT_EQ(out, "\"\\u0000\"");
}

TEST(JsonWrite, FloatsInShortestForm) {
  struct F32 {
    float v;
    const char* text;
  };
  // Floats need their own function: 0.1f widened to double would print as 0.10000000149011612. The
  // rows 1e12f and 1e13f sit on either side of the switch to an exponent. Comparing text also
  // catches a lost sign on -0.0f, which equals 0.0f as a number.
  for (const auto& c : std::initializer_list<F32>{{1.0f, "1.0"},
                                                  {0.1f, "0.1"},
                                                  {-2.5f, "-2.5"},
                                                  {1e20f, "1e20"},
                                                  {1.5e-7f, "1.5e-7"},
                                                  {0.0001f, "0.0001"},
                                                  {1234567.0f, "1234567.0"},
                                                  {1e13f, "1e13"},
                                                  {1e12f, "1000000000000.0"},
                                                  {-0.0f, "-0.0"}}) {
    std::string out;
    append_f32(out, c.v);
    EXPECT_EQ(out, c.text) << c.v;
  }
  struct F64 {
    double v;
    const char* text;
  };
  // For doubles the switch lies between 1e15 and 1e16, and for small values between 0.00001 and
  // 0.000001. NaN has no JSON number form and is written as null.
  for (const auto& c : std::initializer_list<F64>{{1.0, "1.0"},
                                                  {0.1, "0.1"},
                                                  {1e16, "1e16"},
                                                  {1e15, "1000000000000000.0"},
                                                  {123456789.125, "123456789.125"},
                                                  {0.00001, "0.00001"},
                                                  {0.000001, "1e-6"},
                                                  {0.0001234, "0.0001234"},
                                                  {1.7976931348623157e308, "1.7976931348623157e308"},
                                                  {5e-324, "5e-324"},
                                                  {std::numeric_limits<double>::quiet_NaN(), "null"}}) {
    std::string out;
    append_f64(out, c.v);
    EXPECT_EQ(out, c.text) << c.v;
  }
}

TEST(JsonWrite, Values) {
  // "b" is listed first but "a" is written first, because Object sorts its keys.
  Value v(Object{{"b", Value(Array{Value(1), Value(-2), Value(nullptr), Value(true)})}, {"a", Value("x")}});
  EXPECT_EQ(write(v), "{\"a\":\"x\",\"b\":[1,-2,null,true]}");
  EXPECT_EQ(write_pretty(v), "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    -2,\n    null,\n    true\n  ]\n}");
  // Empty containers stay on one line even when indented.
  EXPECT_EQ(write_pretty(Value(Array{Value(Object{}), Value(Array{})})), "[\n  {},\n  []\n]");
  EXPECT_EQ(write(Value(Object{})), "{}");
}

}  // namespace
}  // namespace kst::json
