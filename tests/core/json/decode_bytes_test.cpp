// Reading records, enumerations and unions from bytes: the semantic texts and where they point.

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "tests/core/json/test_records.hpp"

namespace kst::json::test {
namespace {

// An input paired with the complete error text expected for it, including the position where one
// is reported.
struct Case {
  std::string input;
  std::string message;  // empty: reads
};

// Decodes each input as T and compares the rendered outcome. An empty message stands for success,
// which err renders as "<ok>". The check does not stop at a failure, so one run shows every wrong
// case along with its input.
template <class T>
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = record_decode<T>(c.input);
    EXPECT_EQ(err(r), c.message.empty() ? "<ok>" : c.message) << "input: " << c.input;
  }
}

// Columns count bytes from 1 and name the last byte read. A wrong scalar is reported at its end,
// as in {"mac":7} at column 8. A wrong list or object is reported before its opening bracket is
// taken, so {"mac":["a"]} gives 7, the colon. A duplicate key fails at its closing quote, before
// its value, and a missing field is noticed only at the closing brace. Keys match
// case-sensitively; unknown ones are skipped with whatever is nested in them.
TEST(JsonDecodeBytes, RecordObjectForm) {
  expect_cases<AuthProof>({
      {"{\"mac\":\"m\"}", ""},
      {"{\"mac\":\"m\"}\n", ""},
      {" \t\r\n{ \"mac\" : \"m\" } ", ""},
      {"{\"mac\":\"m\",\"other\":{\"a\":[[1],[{\"b\":null}]]}}", ""},
      {"{\"mac\":\"m\"} x", "trailing characters at line 1 column 13"},
      {"{\"mac\":\"m\"}{}", "trailing characters at line 1 column 12"},
      {"{\"MAC\":\"xyz\"}", "missing field `mac` at line 1 column 13"},
      {"{}", "missing field `mac` at line 1 column 2"},
      {"{\"mac\":\"a\",\"mac\":\"a\"}", "duplicate field `mac` at line 1 column 16"},
      {"{\"mac\":null}", "invalid type: null, expected a string at line 1 column 11"},
      {"{\"mac\":7}", "invalid type: integer `7`, expected a string at line 1 column 8"},
      {"{\"mac\":[\"a\"]}", "invalid type: sequence, expected a string at line 1 column 7"},
      {"\"mac\"", "invalid type: string \"mac\", expected struct AuthProof at line 1 column 5"},
      {"null", "invalid type: null, expected struct AuthProof at line 1 column 4"},
      {"-1.5", "invalid type: floating point `-1.5`, expected struct AuthProof at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"mac\":\"m\",}", "trailing comma at line 1 column 12"},
  });
}

TEST(JsonDecodeBytes, RecordArrayForm) {
  // Too few elements are noticed at the closing bracket, but a surplus one where it begins: in
  // ["a","b"] the second string starts at column 6.
  expect_cases<AuthProof>({
      {"[\"m\"]", ""},
      {"[]", "invalid length 0, expected struct AuthProof with 1 element at line 1 column 2"},
      {"[\"a\",\"b\"]", "trailing characters at line 1 column 6"},
      {"[\"a\",]", "trailing comma at line 1 column 6"},
  });
  // Only the fifth field of Hello, device_pub, can be left out. With three elements the field at
  // index 3 is the first that cannot be filled, hence length 3.
  expect_cases<Hello>({
      {"[19,\"d\",\"n\",\"x\"]", ""},
      {"[19,\"d\",\"n\"]", "invalid length 3, expected struct Hello with 5 elements at line 1 column 12"},
  });
  // Defaulted fields fill in; the count names the first field that is not defaulted.
  expect_cases<Job>({
      {"[\"j\",\"ask_user\",\"mdns\"]", ""},
      {"[\"j\"]", "invalid length 2, expected struct Job with 4 elements at line 1 column 5"},
  });
  // The null stands in the place of source and gives an empty optional. Leaving that element out
  // would fail, as ["j"] does above with length 2, although the object form below may omit the
  // source key.
  auto job = record_decode<Job>("[\"j\",\"ask_user\",null]");
  ASSERT_TRUE(job.ok()) << err(job);
  EXPECT_EQ(job->conflicts, ConflictBehavior::kAskUser);
  EXPECT_FALSE(job->source.has_value());
  EXPECT_EQ(job->limit, 50u);  // or_default
}

TEST(JsonDecodeBytes, PresenceAndDefaults) {
  auto h = record_decode<Hello>("{\"v\":19,\"device\":\"d\",\"name\":\"n\",\"nonce\":\"x\"}");
  ASSERT_TRUE(h.ok()) << err(h);
  EXPECT_EQ(h->device_pub, "");
  // Absence is known only once the object has ended, so the position is the closing brace and not
  // the place where v would have stood.
  EXPECT_EQ(err(record_decode<Hello>("{\"device\":\"d\",\"name\":\"n\",\"nonce\":\"x\"}")),
            "missing field `v` at line 1 column 37");
  // The default covers an absent key only. An explicit null is still checked against the field's
  // type and refused.
  EXPECT_EQ(err(record_decode<Hello>("{\"v\":19,\"device\":\"d\",\"name\":\"n\",\"nonce\":\"x\",\"device_pub\":null}")),
            "invalid type: null, expected a string at line 1 column 61");
  auto ack = record_decode<Ack>("{\"ok\":true}");
  ASSERT_TRUE(ack.ok());
  EXPECT_TRUE(ack->ok);
  // Neither numbers nor strings are converted to booleans.
  EXPECT_EQ(err(record_decode<Ack>("{\"ok\":1}")), "invalid type: integer `1`, expected a boolean at line 1 column 7");
  EXPECT_EQ(err(record_decode<Ack>("{\"ok\":\"true\"}")),
            "invalid type: string \"true\", expected a boolean at line 1 column 12");
  // Everything but id is absent here: conflicts and limit take their defaults and source stays
  // empty.
  auto job = record_decode<Job>("{\"id\":\"j\"}");
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job->conflicts, ConflictBehavior::kKeepBoth);
  EXPECT_EQ(job->limit, 50u);
  EXPECT_FALSE(job->source.has_value());
  // An optional field accepts null as well as absence, unlike the defaulted device_pub above.
  auto job2 = record_decode<Job>("{\"id\":\"j\",\"source\":null,\"limit\":7}");
  ASSERT_TRUE(job2.ok());
  EXPECT_FALSE(job2->source.has_value());
  EXPECT_EQ(job2->limit, 7u);
}

// A checked text fails where the string ends, before anything after it is read.
TEST(JsonDecodeBytes, CheckedTexts) {
  // The position is the closing quote of the refused string: in {"host":"A" that is column 11. In
  // a list each element is checked by itself, and a null via has no text to check. The second
  // failing input also lacks later fields, but the check on host fails before that can matter.
  expect_cases<Sighting>({
      {R"({"host":"a","aliases":["b","c"],"via":"d","note":"X1","port":1})", ""},
      {R"({"host":"a","aliases":[],"via":null,"note":"","port":1})", ""},
      {R"({"host":"A","aliases":[],"note":"","port":1})", "invalid host name at line 1 column 11"},
      {R"({"host":"","aliases":[]})", "invalid host name at line 1 column 10"},
      {R"({"host":"a","aliases":["b","c1"],"via":"d"})", "invalid alias at line 1 column 31"},
      {R"({"host":"a","aliases":[],"via":"D","note":"","port":1})", "invalid via at line 1 column 34"},
      // The check does not replace the type check, and a later missing field loses to it.
      {R"({"host":7})", "invalid type: integer `7`, expected a string at line 1 column 9"},
      {"{\"host\":\"a\",\n \"aliases\":[\"ok\",\"B\"]}", "invalid alias at line 2 column 20"},
      {R"(["a",["b"],null,"","x"])", "invalid type: string \"x\", expected u32 at line 1 column 22"},
      {R"(["a",["b","-"],null,"",1])", "invalid alias at line 1 column 13"},
  });
  // Only the field that carries the check is vetted.
  auto s = record_decode<Sighting>(R"({"host":"a","aliases":[],"via":null,"note":"Not-A-Name","port":2})");
  ASSERT_TRUE(s.ok()) << err(s);
  EXPECT_EQ(s->note, "Not-A-Name");
  auto e = record_decode<Sighting>(R"({"aliases":["Z"]})");
  ASSERT_FALSE(e.ok());
  // The structured error keeps text and position apart, so text lacks the "at line" suffix. The
  // alias comes first in this input and fails at column 15 before the absent host is missed.
  const auto* d = decode_error_of(e.error());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->text, "invalid alias");
  EXPECT_EQ(d->column, 15u);
}

TEST(JsonDecodeBytes, RefusedKeys) {
  // An unknown key is refused at its own closing quote, column 12 here, before its value is looked
  // at. The message lists the accepted names, and a record without fields gets its own wording.
  expect_cases<Strict>({
      {"{\"a\":\"1\",\"b\":\"2\"}", ""},
      {"{\"a\":\"1\",\"c\":2}", "unknown field `c`, expected `a` or `b` at line 1 column 12"},
  });
  expect_cases<Empty>({
      {"{}", ""},
      {"{\"x\":1}", "unknown field `x`, there are no fields at line 1 column 4"},
  });
}

TEST(JsonDecodeBytes, IntegerRanges) {
  // The first input holds the largest value of each unsigned width and the smallest of each signed
  // one. After that, "invalid value" means a whole number outside the range and "invalid type" a
  // number read as floating point. Fractions and exponents count as floating point even when the
  // result is whole, and so does -0. One above the u64 maximum also becomes floating point, which
  // is why it is printed rounded as 18446744073709552000.
  expect_cases<Sizes>({
      {"{\"a8\":255,\"a16\":65535,\"a32\":4294967295,\"a64\":18446744073709551615,"
       "\"s32\":-2147483648,\"s64\":-9223372036854775808}",
       ""},
      {"{\"a8\":256}", "invalid value: integer `256`, expected u8 at line 1 column 9"},
      {"{\"a8\":-1}", "invalid value: integer `-1`, expected u8 at line 1 column 8"},
      {"{\"a16\":65536}", "invalid value: integer `65536`, expected u16 at line 1 column 12"},
      {"{\"a32\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {"{\"a32\":1.0}", "invalid type: floating point `1`, expected u32 at line 1 column 10"},
      {"{\"a32\":1e2}", "invalid type: floating point `100`, expected u32 at line 1 column 10"},
      {"{\"a32\":-0}", "invalid type: floating point `-0`, expected u32 at line 1 column 9"},
      {"{\"a64\":-1}", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {"{\"a64\":18446744073709551616}",
       "invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 27"},
      {"{\"s32\":2147483648}", "invalid value: integer `2147483648`, expected i32 at line 1 column 17"},
      {"{\"s32\":-2147483649}", "invalid value: integer `-2147483649`, expected i32 at line 1 column 18"},
      {"{\"s64\":9223372036854775808}",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
      {"{\"s64\":\"1\"}", "invalid type: string \"1\", expected i64 at line 1 column 10"},
      {"{\"a8\":true}", "invalid type: boolean `true`, expected u8 at line 1 column 10"},
      {"{\"a8\":{}}", "invalid type: map, expected u8 at line 1 column 6"},
  });
}

TEST(JsonDecodeBytes, ByteListsArraysMapsTuples) {
  auto w = record_decode<Wrap>(
      "{\"bytes\":[0,255],\"salt\":[1,2,3,4],\"counts\":{\"b\":2,\"a\":1,\"b\":3},\"pair\":[7,\"x\"],"
      "\"nested\":[{\"z\":1},[]]}");
  ASSERT_TRUE(w.ok()) << err(w);
  EXPECT_EQ(w->bytes, (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(w->salt, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(w->counts, (std::map<std::string, std::uint32_t>{{"a", 1}, {"b", 3}}));  // a repeated key replaces
  EXPECT_EQ(w->pair, (std::pair<std::uint32_t, std::string>{7, "x"}));
  ASSERT_EQ(w->nested.size(), 2u);
  // A byte list must be a sequence of numbers, so a string is refused. The fixed-size array fails
  // at the closing bracket when short, column 15 for three numbers, and at the first surplus
  // element when long, column 18 for the fifth. The pair follows the same rule with its own
  // wording.
  expect_cases<Wrap>({
      {"{\"bytes\":[256]}", "invalid value: integer `256`, expected u8 at line 1 column 13"},
      {"{\"bytes\":\"AAE=\"}", "invalid type: string \"AAE=\", expected a sequence at line 1 column 15"},
      {"{\"salt\":[1,2,3]}", "invalid length 3, expected an array of length 4 at line 1 column 15"},
      {"{\"salt\":[1,2,3,4,5]}", "trailing characters at line 1 column 18"},
      {"{\"salt\":[1,2,3,-4]}", "invalid value: integer `-4`, expected u8 at line 1 column 17"},
      {"{\"salt\":{}}", "invalid type: map, expected an array of length 4 at line 1 column 8"},
      {"{\"pair\":[1]}", "invalid length 1, expected a tuple of size 2 at line 1 column 11"},
      {"{\"pair\":[1,\"a\",2]}", "trailing characters at line 1 column 16"},
      {"{\"counts\":[]}", "invalid type: sequence, expected a map at line 1 column 10"},
      {"{\"counts\":{\"a\":-1}}", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {"{\"note\":5}", "invalid type: integer `5`, expected a string at line 1 column 9"},
  });
}

TEST(JsonDecodeBytes, MachineWordsCappedMapsPathsAndReadHooks) {
  // The object under recent has z twice, which reaches the cap of 2 keys but leaves one entry.
  auto b = record_decode<Bounded>(
      R"({"limit":18446744073709551615,"offset":3,"recent":{"z":{"a":1,"b":2,"c":3},"z":{"d":4}},)"
      R"("root":"/srv/a","sorted":[5,1,3]})");
  ASSERT_TRUE(b.ok()) << err(b);
  // The input is 2^64 - 1, so this equality needs a 64-bit size_t.
  EXPECT_EQ(b->limit, SIZE_MAX);
  EXPECT_EQ(b->offset, std::optional<std::size_t>(3));
  // The cap counts keys as they come (a repeated one too) and leaves the maps inside alone; the
  // later value of a repeated key wins.
  ASSERT_EQ(b->recent.entries.size(), 1u);
  EXPECT_EQ(b->recent.entries[0].first, "z");
  EXPECT_EQ(b->recent.entries[0].second, (std::map<std::string, std::uint32_t>{{"d", 4}}));
  // Sorting happens while reading, so the encoded text below has the list in sorted order and not
  // in the order of the input.
  EXPECT_EQ(b->sorted, (std::vector<std::uint32_t>{1, 3, 5}));
  EXPECT_EQ(record_encode(*b), R"({"limit":18446744073709551615,"offset":3,"recent":{"z":{"d":4}},)"
                               R"("root":"/srv/a","sorted":[1,3,5]})");
  // In the array form too, the hook runs.
  auto a = record_decode<Bounded>(R"([1,null,{},null,[9,8]])");
  ASSERT_TRUE(a.ok()) << err(a);
  EXPECT_EQ(a->sorted, (std::vector<std::uint32_t>{8, 9}));
  // In the capped map, column 25 is the comma after the second entry: the third key ends the read
  // whatever follows it. The NUL check on a path is reported at the closing quote of the string,
  // not at the escape that caused it.
  expect_cases<Bounded>({
      {R"({"limit":-1})", "invalid value: integer `-1`, expected usize at line 1 column 11"},
      {R"({"limit":1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 12"},
      {R"({"offset":"1"})", "invalid type: string \"1\", expected usize at line 1 column 13"},
      {R"({"recent":{"a":{},"b":{},"c":{}}})",
       "invalid length 3, expected a map of at most 2 entries at line 1 column 25"},
      // Nothing past the cap is read: the broken value after the third key is never reached.
      {R"({"recent":{"a":{},"b":{},"c":{"x":-1}}})",
       "invalid length 3, expected a map of at most 2 entries at line 1 column 25"},
      {R"({"root":"/srv/a\u0000b"})", "path contains a NUL character at line 1 column 23"},
      {R"({"root":"/srv/a\u0000"})", "path contains a NUL character at line 1 column 22"},
  });
}

TEST(JsonDecodeBytes, EnumerationWords) {
  // A word may be written as a bare string or as an object with that word as its only key and null
  // as its value. A second key is refused at column 17, the end of the first null. Numbers are not
  // accepted as indexes, and words match case-sensitively.
  expect_cases<ConflictBehavior>({
      {"\"keep_both\"", ""},
      {"{\"keep_both\":null}", ""},
      {" { \"keep_both\" : null } ", ""},
      {"{\"keep_both\":1}", "invalid type: integer `1`, expected unit at line 1 column 14"},
      {"{\"keep_both\":null,\"ask_user\":null}", "expected value at line 1 column 17"},
      {"{\"keep_both\":null", "EOF while parsing an object at line 1 column 17"},
      {"{}", "expected value at line 1 column 2"},
      {"{1:null}", "key must be a string at line 1 column 2"},
      {"{\"keep_both\" null}", "expected `:` at line 1 column 14"},
      {"2", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\"Keep_Both\"",
       "unknown variant `Keep_Both`, expected one of `source_wins`, `destination_wins`, `newest_wins`, `keep_both`, "
       "`ask_user` at line 1 column 11"},
  });
  // Two choices are joined by "or"; longer lists, as above and below, begin with "one of".
  expect_cases<AddressSource>({{"\"lan\"", "unknown variant `lan`, expected `mdns` or `manual` at line 1 column 5"}});
  expect_cases<DisplayEdge>({{"\"Top\"", ""},
                             {"\"top\"",
                              "unknown variant `top`, expected one of `Left`, `Right`, "
                              "`Top`, `Bottom` at line 1 column 5"}});
  // Both spellings must give the same value, not merely decode.
  auto a = record_decode<ConflictBehavior>("\"keep_both\"");
  auto b = record_decode<ConflictBehavior>("{\"keep_both\":null}");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, ConflictBehavior::kKeepBoth);
  EXPECT_EQ(*b, ConflictBehavior::kKeepBoth);
}

TEST(JsonDecodeBytes, TaggedUnion) {
  // The tag comes last here, so the fields before it have to be held until the tag tells which
  // variant they belong to.
  auto clip = record_decode<SyncFrame>("{\"name\":\"a.kst\",\"size\":3,\"t\":\"clip\"}");
  ASSERT_TRUE(clip.ok()) << err(clip);
  ASSERT_TRUE(std::holds_alternative<ClipFrame>(clip->value));
  EXPECT_EQ(std::get<ClipFrame>(clip->value).name, "a.kst");
  EXPECT_EQ(std::get<ClipFrame>(clip->value).size, 3u);
  // In the array form the tag has to be the first element, and the variant's fields follow in
  // declared order.
  auto arr = record_decode<SyncFrame>("[\"clip\",\"b\",4]");
  ASSERT_TRUE(arr.ok()) << err(arr);
  EXPECT_EQ(std::get<ClipFrame>(arr->value).name, "b");
  // The variant without fields ignores other keys in the object.
  EXPECT_TRUE(std::holds_alternative<DoneFrame>(record_decode<SyncFrame>("{\"t\":\"done\",\"x\":1}")->value));
  // Faults in the tag, and syntax errors met while the object is being buffered, still carry a
  // position, such as the trailing comma at column 40. Errors from the buffered fields do not.
  // Lengths in the array form leave out the tag: ["clip","a",1,2] has length 3.
  expect_cases<SyncFrame>({
      {"{\"t\":\"done\"}", ""},
      {"[\"done\"]", ""},
      {"{\"t\":\"Clip\"}", "unknown variant `Clip`, expected `clip` or `done` at line 1 column 11"},
      {"{\"name\":\"a\"}", "missing field `t` at line 1 column 12"},
      {"{\"t\":\"done\",\"t\":\"done\"}", "duplicate field `t` at line 1 column 15"},
      {"{\"t\":1}", "invalid type: integer `1`, expected variant identifier at line 1 column 6"},
      {"\"clip\"", "invalid type: string \"clip\", expected internally tagged enum SyncFrame at line 1 column 6"},
      // An array is the tag followed by the variant's fields: an empty one has no tag.
      {"[]", "missing field `t` at line 1 column 2"},
      // The variant's fields are read from the buffered object: their failures have no position.
      {"{\"t\":\"clip\",\"name\":\"a\"}", "missing field `size`"},
      {"{\"t\":\"clip\",\"name\":\"a\",\"size\":\"1\"}", "invalid type: string \"1\", expected u64"},
      {"{\"t\":\"clip\",\"name\":\"a\",\"size\":-1}", "invalid value: integer `-1`, expected u64"},
      {"{\"size\":1,\"name\":\"a\",\"name\":\"b\",\"t\":\"clip\"}", "duplicate field `name`"},
      {"[\"clip\",\"a\"]", "invalid length 1, expected struct variant SyncFrame::Clip with 2 elements"},
      {"[\"clip\",\"a\",1,2]", "invalid length 3, expected 2 elements in sequence"},
      {"  {\"t\":\"clip\",\n\"name\":\"a\"}", "missing field `size`"},
      {"{\"t\":\"clip\",\"name\":\"a\",\"size\":1,\"x\":[1,]}", "trailing comma at line 1 column 40"},
      {"{\"t\":\"done\"} x", "trailing characters at line 1 column 14"},
  });
}

TEST(JsonDecodeBytes, DataCarryingEnumeration) {
  // Each alternative takes a different payload: healed has none and may be a bare word, failed
  // holds a record, other holds a single string.
  auto healed = record_decode<HealOutcome>("\"healed\"");
  ASSERT_TRUE(healed.ok()) << err(healed);
  EXPECT_TRUE(std::holds_alternative<Healed>(healed->value));
  auto failed = record_decode<HealOutcome>("{\"failed\":{\"notice\":\"n\"}}");
  ASSERT_TRUE(failed.ok()) << err(failed);
  EXPECT_EQ(std::get<Failed>(failed->value).notice, "n");
  auto other = record_decode<HealOutcome>("{\"other\":\"x\"}");
  ASSERT_TRUE(other.ok()) << err(other);
  EXPECT_EQ(std::get<std::string>(other->value), "x");
  // The record inside failed may itself be written as an array. A bare word for an alternative
  // that needs data fails at its closing quote, and the message says which kind of payload was
  // expected. Errors inside the payload keep their positions, unlike those of the tagged union.
  expect_cases<HealOutcome>({
      {"{\"healed\":null}", ""},
      {"{\"failed\":[\"n\"]}", ""},
      {"\"failed\"", "invalid type: unit variant, expected struct variant at line 1 column 8"},
      {"\"other\"", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
      {"{\"failed\":{}}", "missing field `notice` at line 1 column 12"},
      {"{\"failed\":1}", "invalid type: integer `1`, expected struct variant HealOutcome::Failed at line 1 column 11"},
      {"{\"gone\":null}", "unknown variant `gone`, expected one of `healed`, `failed`, `other` at line 1 column 7"},
  });
}

TEST(JsonDecodeBytes, UntaggedUnion) {
  // This object has the keys of both alternatives. Available wins when its own fields read.
  auto a = record_decode<LookupResponse>("{\"devices\":[],\"status\":\"x\"}");
  ASSERT_TRUE(a.ok()) << err(a);
  EXPECT_TRUE(std::holds_alternative<Available>(a->value));
  // The element 1 does not read as a device, so Available fails and the object falls through to
  // Unavailable, which needs the status and tolerates the extra key.
  auto u = record_decode<LookupResponse>("{\"devices\":[1],\"status\":\"busy\"}");
  ASSERT_TRUE(u.ok()) << err(u);
  EXPECT_EQ(std::get<Unavailable>(u->value).status, "busy");
  // When no alternative fits, their separate errors are replaced by one message placed at the end
  // of the value. Malformed JSON is reported as such, with its own position.
  expect_cases<LookupResponse>({
      {"{}", "data did not match any variant of untagged enum LookupResponse at line 1 column 2"},
      {"[]", "data did not match any variant of untagged enum LookupResponse at line 1 column 2"},
      {"{\"devices\":[}", "expected value at line 1 column 13"},
  });
}

TEST(JsonDecodeBytes, ListsOfRecords) {
  // Elements of one list may mix the object and the array form of the record.
  auto list = record_decode<std::vector<Ack>>("[{\"ok\":true},[false,\"no\"]]");
  ASSERT_TRUE(list.ok()) << err(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].msg, "no");
  EXPECT_EQ(err(record_decode<std::vector<Ack>>("[{\"ok\":true},{}]")), "missing field `ok` at line 1 column 15");
  // The opening brace is not consumed before the type is refused, so with nothing read yet the
  // column is 0.
  EXPECT_EQ(err(record_decode<std::vector<Ack>>("{}")), "invalid type: map, expected a sequence at line 1 column 0");
}

}  // namespace
}  // namespace kst::json::test
