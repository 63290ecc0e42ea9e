// Reading from an already parsed value: the same rules without positions, members in ascending
// key order, and "fewer elements in array" for extra elements.

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "tests/core/json/test_records.hpp"

namespace kst::json::test {
namespace {

template <class T>
std::string from_value(std::string_view json) {
  auto v = parse(json);
  if (!v.ok()) return "parse: " + v.error().message();
  auto r = record_decode_value<T>(*v);
  if (r.ok()) return "<ok>";
  const auto* e = decode_error_of(r.error());
  if (!e || e->has_position()) return "positioned: " + r.error().message();
  return r.error().message();
}

struct ValueCase {
  std::string input;
  std::string message;
};

template <class T>
void expect_value_cases(const std::vector<ValueCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(from_value<T>(c.input), c.message.empty() ? "<ok>" : c.message) << "input: " << c.input;
}

TEST(JsonDecodeValue, Records) {
  expect_value_cases<AuthProof>({
      {"{\"mac\":\"m\",\"z\":[{}]}", ""},
      {"{\"MAC\":\"m\"}", "missing field `mac`"},
      {"[\"m\"]", ""},
      {"[]", "invalid length 0, expected struct AuthProof with 1 element"},
      {"[\"a\",\"b\"]", "invalid length 2, expected fewer elements in array"},
      {"\"m\"", "invalid type: string \"m\", expected struct AuthProof"},
      {"{\"mac\":null}", "invalid type: null, expected a string"},
  });
  expect_value_cases<Job>({
      {"[\"j\",\"keep_both\",null,1]", ""},
      {"[\"j\"]", "invalid length 2, expected struct Job with 4 elements"},
      {"[\"j\",\"keep_both\",null,1,2]", "invalid length 5, expected fewer elements in array"},
  });
  expect_value_cases<Strict>({{"{\"b\":\"\",\"c\":1}", "unknown field `c`, expected `a` or `b`"}});
  expect_value_cases<Sizes>({
      {"{\"a32\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {"{\"a32\":1.0}", "invalid type: floating point `1`, expected u32"},
      {"{\"s32\":-3000000000}", "invalid value: integer `-3000000000`, expected i32"},
  });
  expect_value_cases<Wrap>({
      {"{\"salt\":[1,2,3]}", "invalid length 3, expected an array of length 4"},
      {"{\"salt\":[1,2,3,4,5]}", "invalid length 5, expected fewer elements in array"},
      {"{\"pair\":[1,\"a\",2]}", "invalid length 3, expected fewer elements in array"},
      {"{\"bytes\":[1,300]}", "invalid value: integer `300`, expected u8"},
  });
}

TEST(JsonDecodeValue, CheckedTexts) {
  expect_value_cases<Sighting>({
      {R"({"host":"a","aliases":["b"],"via":null,"note":"N","port":1})", ""},
      {R"({"host":"A","aliases":[],"note":"","port":1})", "invalid host name"},
      {R"({"host":"a","aliases":["b","C"]})", "invalid alias"},
      {R"(["a",[],"D","",1])", "invalid via"},
  });
}

TEST(JsonDecodeValue, MembersAreTakenInKeyOrder) {
  // With the members sorted, "a" fails before "b" whatever the document order.
  struct Two {
    std::uint8_t b = 0;
    std::uint8_t a = 0;
  };
  EXPECT_EQ(from_value<Sizes>("{\"a8\":\"x\",\"a16\":\"y\"}"), "invalid type: string \"y\", expected u16");
}

TEST(JsonDecodeValue, MachineWordsCappedMapsPathsAndReadHooks) {
  auto v = parse(R"({"limit":7,"recent":{"b":{},"a":{"x":1}},"sorted":[3,2,2]})");
  ASSERT_TRUE(v.ok());
  auto b = record_decode_value<Bounded>(*v);
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->limit, 7u);
  ASSERT_EQ(b->recent.entries.size(), 2u);
  EXPECT_EQ(b->recent.entries[0].first, "a");  // a parsed value holds its members in key order
  EXPECT_EQ(b->sorted, (std::vector<std::uint32_t>{2, 2, 3}));
  expect_value_cases<Bounded>({
      {R"({"limit":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"offset":true})", "invalid type: boolean `true`, expected usize"},
      {R"({"recent":{"a":{},"b":{},"c":{}}})", "invalid length 3, expected a map of at most 2 entries"},
      {R"({"root":"a\u0000"})", "path contains a NUL character"},
  });
}

TEST(JsonDecodeValue, EnumerationWords) {
  expect_value_cases<ConflictBehavior>({
      {"\"keep_both\"", ""},
      {"{\"keep_both\":null}", ""},
      {"{\"keep_both\":1}", "invalid type: integer `1`, expected unit"},
      {"{\"keep_both\":null,\"ask_user\":null}", "invalid value: map, expected map with a single key"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"2", "invalid type: integer `2`, expected string or map"},
      {"\"Keep_Both\"",
       "unknown variant `Keep_Both`, expected one of `source_wins`, `destination_wins`, `newest_wins`, `keep_both`, "
       "`ask_user`"},
  });
  expect_value_cases<std::optional<ConflictBehavior>>(
      {{"null", ""}, {"true", "invalid type: boolean `true`, expected string or map"}});
}

TEST(JsonDecodeValue, Unions) {
  expect_value_cases<SyncFrame>({
      {"{\"t\":\"clip\",\"name\":\"a\",\"size\":1}", ""},
      {"[\"clip\",\"a\",1]", ""},
      {"{\"t\":\"Clip\"}", "unknown variant `Clip`, expected `clip` or `done`"},
      {"{\"name\":\"a\"}", "missing field `t`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum SyncFrame"},
      {"{\"t\":\"clip\",\"name\":\"a\"}", "missing field `size`"},
  });
  expect_value_cases<HealOutcome>({
      {"{\"failed\":{\"notice\":\"n\"}}", ""},
      {"{\"failed\":[\"n\"]}", "invalid type: sequence, expected struct variant"},
      {"\"failed\"", "invalid type: unit variant, expected struct variant"},
  });
  expect_value_cases<LookupResponse>(
      {{"{\"status\":\"s\"}", ""}, {"[]", "data did not match any variant of untagged enum LookupResponse"}});
}

}  // namespace
}  // namespace kst::json::test
