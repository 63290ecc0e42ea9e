// The JSON text failures and their positions, read through json::parse (every value kind) and
// through a record's reader where the path differs.

#include "core/json/reader.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "tests/core/json/test_records.hpp"

namespace kst::json::test {
namespace {

struct SyntaxCase {
  std::string input;
  std::string message;
};

TEST(JsonReader, SyntaxFailuresCarryTheirTextAndPosition) {
  const std::vector<SyntaxCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[,1]", "expected value at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+a", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\u12zz\"", "invalid escape at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      // Lines count line feeds only; the column after a line feed starts again from 0.
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"[\n", "EOF while parsing a list at line 2 column 0"},
      {"[1,\r\n2 3]", "expected `,` or `]` at line 2 column 3"},
      // Only the four white-space bytes count: a form feed or a no-break space does not.
      {"\f1", "expected value at line 1 column 1"},
      {"\xc2\xa0"
       "1",
       "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.input);
    EXPECT_EQ(err(r), c.message) << "input: " << c.input;
    if (!r.ok()) {
      const auto* e = decode_error_of(r.error());
      ASSERT_NE(e, nullptr);
      EXPECT_TRUE(c.message.starts_with(e->text));
    }
  }
}

TEST(JsonReader, ReadsValuesAndKeepsKeysSortedOnceEach) {
  auto v = parse(" {\"b\":[1,-2,2.5,true,null],\"a\":\"x\\u00e9\\ud83d\\ude00\",\"b\":{}} ");
  ASSERT_TRUE(v.ok()) << err(v);
  EXPECT_EQ(write(*v), "{\"a\":\"x\xc3\xa9\xf0\x9f\x98\x80\",\"b\":{}}");
  auto n = parse("[18446744073709551615,-9223372036854775808,18446744073709551616,-0,1e-400]");
  ASSERT_TRUE(n.ok()) << err(n);
  const Array& a = *n->if_array();
  EXPECT_EQ(a[0].if_number()->kind(), Number::Kind::kPosInt);
  EXPECT_EQ(a[1].if_number()->kind(), Number::Kind::kNegInt);
  EXPECT_EQ(a[2].if_number()->kind(), Number::Kind::kFloat);  // beyond 64 bits
  EXPECT_EQ(a[3].if_number()->kind(), Number::Kind::kFloat);  // "-0" is a float
  EXPECT_EQ(a[4].if_number()->as_double(), 0.0);              // underflow reads as zero
  EXPECT_EQ(write(*n), "[18446744073709551615,-9223372036854775808,1.8446744073709552e19,-0.0,0.0]");
}

std::string nested(int levels, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST(JsonReader, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  EXPECT_TRUE(parse(nested(127)).ok());
  EXPECT_EQ(err(parse(nested(128))), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(err(parse(std::string(100000, '{'))), "key must be a string at line 1 column 2");
  EXPECT_EQ(err(parse(std::string(100000, '['))), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, NestingInsideARecordCountsTheRecordsOwnLevel) {
  // The record is level 1, so its list may nest 126 arrays.
  EXPECT_TRUE(record_decode<Deep>("{\"list\":" + nested(126) + "}").ok());
  EXPECT_EQ(err(record_decode<Deep>("{\"list\":" + nested(127) + "}")),
            "recursion limit exceeded at line 1 column 135");
  // An ignored key's value is skipped without the limit, however deep.
  const std::string deep = nested(100000, "{\"k\":[1,{}]}");
  EXPECT_TRUE(record_decode<AuthProof>("{\"mac\":\"m\",\"other\":" + deep + "}").ok());
  EXPECT_EQ(err(record_decode<AuthProof>("{\"x\":" + std::string(100000, '[') + "}")),
            "expected value at line 1 column 100006");
}

TEST(JsonReader, IgnoredValuesAreCheckedForSyntaxOnly) {
  const std::vector<SyntaxCase> cases = {
      {"{\"mac\":\"m\",\"x\":\"\xff\"}", ""},  // UTF-8 of a skipped string is not checked
      {"{\"mac\":\"m\",\"x\":1e999}", ""},     // nor is a skipped number evaluated
      {"{\"mac\":\"m\",\"x\":[1,]}", "expected value at line 1 column 19"},
      {"{\"mac\":\"m\",\"x\":{\"a\":1,}}", "key must be a string at line 1 column 23"},
      {"{\"mac\":\"m\",\"x\":[1 2]}", "expected `,` or `]` at line 1 column 19"},
      {"{\"mac\":\"m\",\"x\":{\"a\" 1}}", "expected `:` at line 1 column 21"},
      {"{\"mac\":\"m\",\"x\":1.}", "invalid number at line 1 column 18"},
      {"{\"mac\":\"m\",\"x\":\"\\q\"}", "invalid escape at line 1 column 18"},
      {"{\"mac\":\"m\",\"x\":[", "EOF while parsing a list at line 1 column 16"},
      {"{\"mac\":\"m\",\"x\":\"\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 16"},
  };
  for (const auto& c : cases) {
    auto r = record_decode<AuthProof>(c.input);
    EXPECT_EQ(c.message.empty() ? std::string("<ok>") : c.message, err(r)) << "input: " << c.input;
  }
}

}  // namespace
}  // namespace kst::json::test
