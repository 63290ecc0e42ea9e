/*
 * Fixes the JSON form of two pairing messages: the exact key order when written, and what is
 * accepted or refused when read. The expected texts are compared in full, so a renamed, reordered
 * or newly added key fails here before it reaches a peer.
 */
#include "core/pairing/approver_messages.hpp"

#include <gtest/gtest.h>

#include "core/json/error.hpp"
#include "core/json/record.hpp"

namespace kst::pairing {
namespace {

// The mesh id is left out, so a test that wants one copies this value and sets it.
const HelloA kHello{3, "aWQ=", "Desk", "bm9uY2U=", "bXNn", std::nullopt};

TEST(ApproverMessages, HelloAWithoutMeshIdHasFiveKeys) {
  EXPECT_EQ(json::record_encode(kHello),
            R"({"v":3,"id_a":"aWQ=","name_a":"Desk","nonce_a":"bm9uY2U=","msg_a":"bXNn"})");
  HelloA with = kHello;
  with.v = 6;
  with.mesh_a = "3fa2c81b";
  EXPECT_EQ(json::record_encode(with),
            R"({"v":6,"id_a":"aWQ=","name_a":"Desk","nonce_a":"bm9uY2U=","msg_a":"bXNn","mesh_a":"3fa2c81b"})");
}

// On reading, key order does not matter, unknown keys are skipped, and a null mesh id equals an
// absent one. An array is taken by position and may stop before the optional last member. A
// repeated key is refused, as is 4294967296, one past the largest u32.
TEST(ApproverMessages, HelloAReading) {
  struct Case {
    const char* json;
    std::optional<std::string> mesh;
    const char* error;
  };
  const Case cases[] = {
      {R"({"v":3,"id_a":"aWQ=","name_a":"Desk","nonce_a":"bm9uY2U=","msg_a":"bXNn"})", std::nullopt, nullptr},
      {R"({"v":3,"id_a":"aWQ=","name_a":"Desk","nonce_a":"bm9uY2U=","msg_a":"bXNn","mesh_a":null,"x":[1]})",
       std::nullopt, nullptr},
      {R"({"mesh_a":"3fa2c81b","v":3,"id_a":"aWQ=","name_a":"Desk","nonce_a":"bm9uY2U=","msg_a":"bXNn"})", "3fa2c81b",
       nullptr},
      {R"([3,"aWQ=","Desk","bm9uY2U=","bXNn"])", std::nullopt, nullptr},
      {R"({"v":3,"v":3,"id_a":"aWQ=","name_a":"Desk","nonce_a":"bm9uY2U=","msg_a":"bXNn"})", std::nullopt,
       "duplicate field `v`"},
      {R"({"v":4294967296,"id_a":"aWQ=","name_a":"Desk","nonce_a":"bm9uY2U=","msg_a":"bXNn"})", std::nullopt,
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"v":3,"id_a":"aWQ=","name_a":"Desk","nonce_a":"bm9uY2U="})", std::nullopt, "missing field `msg_a`"},
  };
  for (const auto& c : cases) {
    const Result<HelloA> h = json::record_decode<HelloA>(std::string_view(c.json));
    if (c.error) {
      ASSERT_FALSE(h.ok()) << c.json;
      EXPECT_EQ(json::decode_error_of(h.error())->text, c.error);
      continue;
    }
    ASSERT_TRUE(h.ok()) << c.json << ": " << h.error().message();
    // Every accepted row holds the same five values as kHello, so only the mesh id has to be set
    // for the comparison.
    HelloA want = kHello;
    want.mesh_a = c.mesh;
    EXPECT_EQ(*h, want);
  }
}

TEST(ApproverMessages, DeliverARoundTrips) {
  const DeliverA d{"bWFj", "bm9uY2U=", "c2VhbGVk"};
  const std::string text = json::record_encode(d);
  EXPECT_EQ(text, R"({"mac_a":"bWFj","nonce":"bm9uY2U=","sealed":"c2VhbGVk"})");
  const Result<DeliverA> back = json::record_decode<DeliverA>(std::string_view(text));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, d);
  // No member of this message is optional, so leaving out the last one is an error that names it.
  const Result<DeliverA> short_one =
      json::record_decode<DeliverA>(std::string_view(R"({"mac_a":"bWFj","nonce":"bm9uY2U="})"));
  ASSERT_FALSE(short_one.ok());
  EXPECT_EQ(json::decode_error_of(short_one.error())->text, "missing field `sealed`");
}

}  // namespace
}  // namespace kst::pairing
