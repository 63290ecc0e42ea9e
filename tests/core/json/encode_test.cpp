// Writing records: key order, presence rules, the union forms, the pretty layout, and values.

#include <gtest/gtest.h>

#include <cstdio>

#include "core/json/error_kind_json.hpp"
#include "core/json/path.hpp"
#include "core/json/record.hpp"
#include "core/json/write.hpp"
#include "tests/core/json/test_records.hpp"

namespace kst::json::test {
namespace {

TEST(JsonEncode, CompactInDeclarationOrder) {
  Hello h{19, "0a1b2c3d", "Desk \"A\"\n", "bm9uY2U=", ""};
  EXPECT_EQ(
      record_encode(h),
      "{\"v\":19,\"device\":\"0a1b2c3d\",\"name\":\"Desk \\\"A\\\"\\n\",\"nonce\":\"bm9uY2U=\",\"device_pub\":\"\"}");
  auto back = record_decode<Hello>(record_encode(h));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, h);
}

// Checks vet what is read only: texts that would fail them are written as they are.
TEST(JsonEncode, CheckedTextsAreWrittenUnchecked) {
  Sighting s{"Bad Host", {"ok", "X"}, "-", "n", 7};
  const std::string json = R"({"host":"Bad Host","aliases":["ok","X"],"via":"-","note":"n","port":7})";
  EXPECT_EQ(record_encode(s), json);
  EXPECT_EQ(write(record_to_value(s)), R"({"aliases":["ok","X"],"host":"Bad Host","note":"n","port":7,"via":"-"})");
  EXPECT_EQ(err(record_decode<Sighting>(json)), "invalid host name at line 1 column 18");
}

TEST(JsonEncode, PresenceRules) {
  ClipHeader c{"id", 0, false, std::nullopt, std::nullopt};
  EXPECT_EQ(record_encode(c), "{\"id\":\"id\",\"label\":null}");
  c.key_epoch = 2;
  c.sensitive = true;
  c.webdav = "w";
  c.label = "l";
  EXPECT_EQ(record_encode(c), "{\"id\":\"id\",\"key_epoch\":2,\"sensitive\":true,\"webdav\":\"w\",\"label\":\"l\"}");
}

TEST(JsonEncode, ValueKinds) {
  Wrap w;
  w.bytes = {0, 255};
  w.salt = {1, 2, 3, 4};
  w.counts = {{"b", 2}, {"a", 1}};
  w.pair = {7, "x"};
  w.nested = {Value(Object{{"z", Value(1)}}), Value(Array{})};
  EXPECT_EQ(record_encode(w),
            "{\"bytes\":[0,255],\"salt\":[1,2,3,4],\"counts\":{\"a\":1,\"b\":2},\"pair\":[7,\"x\"],\"note\":null,"
            "\"nested\":[{\"z\":1},[]]}");
  Sizes s{255, 65535, 4294967295u, 18446744073709551615ull, -2147483647 - 1, -9223372036854775807LL - 1};
  EXPECT_EQ(record_encode(s),
            "{\"a8\":255,\"a16\":65535,\"a32\":4294967295,\"a64\":18446744073709551615,\"s32\":-2147483648,"
            "\"s64\":-9223372036854775808}");
  EXPECT_EQ(record_encode(std::vector<DisplayEdge>{DisplayEdge::kTop, DisplayEdge::kLeft}), "[\"Top\",\"Left\"]");
  EXPECT_EQ(record_encode(std::optional<AddressSource>{}), "null");
}

TEST(JsonEncode, UnionForms) {
  EXPECT_EQ(record_encode(SyncFrame{ClipFrame{"a.kst", 3}}), "{\"t\":\"clip\",\"name\":\"a.kst\",\"size\":3}");
  EXPECT_EQ(record_encode(SyncFrame{DoneFrame{}}), "{\"t\":\"done\"}");
  EXPECT_EQ(record_encode(HealOutcome{Healed{}}), "\"healed\"");
  EXPECT_EQ(record_encode(HealOutcome{Failed{"n"}}), "{\"failed\":{\"notice\":\"n\"}}");
  EXPECT_EQ(record_encode(HealOutcome{std::string("x")}), "{\"other\":\"x\"}");
  EXPECT_EQ(record_encode(LookupResponse{Unavailable{"busy"}}), "{\"status\":\"busy\"}");
  for (const auto& f : {SyncFrame{ClipFrame{"b", 9}}, SyncFrame{DoneFrame{}}}) {
    auto back = record_decode<SyncFrame>(record_encode(f));
    ASSERT_TRUE(back.ok()) << err(back);
    EXPECT_EQ(back->value.index(), f.value.index());
  }
}

TEST(JsonEncode, PrettyLayout) {
  Wrap w;
  w.bytes = {};
  w.salt = {1, 2, 3, 4};
  w.counts = {};
  w.pair = {7, "x"};
  w.nested = {Value(Object{{"z", Value(Array{Value(1)})}})};
  EXPECT_EQ(record_encode_pretty(w),
            "{\n"
            "  \"bytes\": [],\n"
            "  \"salt\": [\n"
            "    1,\n"
            "    2,\n"
            "    3,\n"
            "    4\n"
            "  ],\n"
            "  \"counts\": {},\n"
            "  \"pair\": [\n"
            "    7,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"note\": null,\n"
            "  \"nested\": [\n"
            "    {\n"
            "      \"z\": [\n"
            "        1\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(record_encode_pretty(Empty{}), "{}");
  EXPECT_EQ(record_encode_pretty(std::vector<Empty>{{}, {}}), "[\n  {},\n  {}\n]");
}

TEST(JsonEncode, ToValueSortsKeys) {
  Hello h{1, "d", "n", "x", "p"};
  const Value v = record_to_value(h);
  EXPECT_EQ(write(v), "{\"device\":\"d\",\"device_pub\":\"p\",\"name\":\"n\",\"nonce\":\"x\",\"v\":1}");
  auto back = record_decode_value<Hello>(v);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, h);
  EXPECT_EQ(write(record_to_value(SyncFrame{ClipFrame{"a", 1}})), "{\"name\":\"a\",\"size\":1,\"t\":\"clip\"}");
}

struct Floats {
  float f = 0;
  double d = 0;
  std::filesystem::path p;
};
RecordSpec kst_record(const Floats*) {
  return record("Floats", field("f", &Floats::f), field("d", &Floats::d), field("p", &Floats::p, kDefaulted));
}

TEST(JsonEncode, FloatsAndPaths) {
  EXPECT_EQ(record_encode(Floats{1.0f, 0.1, "/tmp/a b"}), "{\"f\":1.0,\"d\":0.1,\"p\":\"/tmp/a b\"}");
  EXPECT_EQ(record_encode(Floats{0.1f, std::numeric_limits<double>::infinity(), {}}),
            "{\"f\":0.1,\"d\":null,\"p\":\"\"}");
  auto f = record_decode<Floats>("{\"f\":3,\"d\":-2.5e-3,\"p\":\"x\"}");
  ASSERT_TRUE(f.ok()) << err(f);
  EXPECT_EQ(f->f, 3.0f);
  EXPECT_EQ(f->d, -2.5e-3);
  EXPECT_EQ(f->p, std::filesystem::path("x"));
  EXPECT_EQ(err(record_decode<Floats>("{\"f\":\"1\",\"d\":1}")),
            "invalid type: string \"1\", expected f32 at line 1 column 8");
  EXPECT_EQ(err(record_decode<Floats>("{\"f\":1,\"d\":1,\"p\":1}")),
            "invalid type: integer `1`, expected path string at line 1 column 18");
  const Floats bad{0, 0, std::filesystem::path(std::string("a\xff"))};
  EXPECT_EQ(record_encode(bad), "{\"f\":0.0,\"d\":0.0,\"p\":\"a\xef\xbf\xbd\"}");
  auto checked = record_encode_checked(bad);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_TRUE(record_encode_checked(Floats{}).ok());
}

constexpr const char* kNotAVersion = "not a version";

// A type with its own form: a version written as "major.minor".
struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};
Status read_version(const Value& v, Version& out) {
  const std::string* s = v.if_string();
  if (!s || std::sscanf(s->c_str(), "%u.%u", &out.major, &out.minor) != 2) return Error(kNotAVersion);
  return {};
}
Value write_version(const Version& v) { return Value(std::to_string(v.major) + "." + std::to_string(v.minor)); }
CustomSpec<Version> kst_custom(const Version*) { return custom(&read_version, &write_version); }

struct Release {
  Version version;
};
RecordSpec kst_record(const Release*) { return record("Release", field("version", &Release::version)); }

TEST(JsonEncode, CustomForms) {
  EXPECT_EQ(record_encode(Release{{2, 7}}), "{\"version\":\"2.7\"}");
  auto r = record_decode<Release>("{\"version\":\"3.1\"}");
  ASSERT_TRUE(r.ok()) << err(r);
  EXPECT_EQ(r->version.minor, 1u);
  EXPECT_EQ(err(record_decode<Release>("{\"version\":[1]}")), "not a version at line 1 column 14");
  auto v = record_decode_value<Release>(Value(Object{{"version", Value(5)}}));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), "not a version");
}

TEST(JsonEncode, ErrorKindWords) {
  EXPECT_EQ(record_encode(std::vector<ErrorKind>{ErrorKind::kValidation, ErrorKind::kInternal}),
            "[\"validation\",\"internal\"]");
  auto k = record_decode<ErrorKind>("\"storage\"");
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(*k, ErrorKind::kStorage);
}

}  // namespace
}  // namespace kst::json::test
