/*
 * Fixes the JSON text of the pairing messages in both directions: the key order and omitted
 * optionals when writing, and the accepted shapes and exact error texts when reading. It also
 * covers how a request is recognised by its tag and which version is announced for a given mesh
 * id.
 */
#include "core/pairing/pairing_messages.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "tests/support/record_check.hpp"

namespace kst::pairing {
namespace {

using test::decode_text;

TEST(PairingMessages, WrittenForms) {
  EXPECT_EQ(json::record_encode(PairRequest{"pair_request", 6, "Laptop", "0a1b2c3d", "ab12 cd34 ef56 7890"}),
            R"({"tag":"pair_request","pv":6,"joiner_name":"Laptop","joiner_mesh_id":"0a1b2c3d",)"
            R"("fingerprint":"ab12 cd34 ef56 7890"})");
  // An empty optional leaves its key out altogether instead of writing null.
  EXPECT_EQ(json::record_encode(ReplyB{"i", "n", "o", "m", "j", std::nullopt}),
            R"({"id_b":"i","name_b":"n","nonce_b":"o","msg_b":"m","mac_j":"j"})");
  EXPECT_EQ(json::record_encode(ReplyB{"i", "n", "o", "m", "j", "0a1b2c3d"}),
            R"({"id_b":"i","name_b":"n","nonce_b":"o","msg_b":"m","mac_j":"j","mesh_b":"0a1b2c3d"})");
  EXPECT_EQ(json::record_encode(AdoptedB{"t"}), R"({"mac_adopt":"t"})");
}

TEST(PairingMessages, DecodeEdgeCases) {
  // The five required fields. mesh_b may be absent, null or a string, and the first two decode
  // alike. An array in field order works too and may stop after the fifth value, although the
  // error for four values names 8.
  const std::string five = R"("id_b":"i","name_b":"n","nonce_b":"o","msg_b":"m","mac_j":"j")";
  struct Case {
    std::string input, error;
    std::optional<std::string> mesh_b;
  } reply_cases[] = {
      {"{" + five + "}", "", std::nullopt},
      {"{" + five + R"(,"mesh_b":null})", "", std::nullopt},
      {"{" + five + R"(,"mesh_b":"0a1b2c3d"})", "", "0a1b2c3d"},
      {R"(["i","n","o","m","j"])", "", std::nullopt},
      {"{" + five + R"(,"mesh_b":7})", "invalid type: integer `7`, expected a string", std::nullopt},
      {R"(["i","n","o","m"])", "invalid length 4, expected struct ReplyB with 8 elements", std::nullopt},
      {"{" + five + R"(,"mac_j":"j"})", "duplicate field `mac_j`", std::nullopt},
  };
  for (const auto& c : reply_cases) {
    auto r = json::record_decode<ReplyB>(as_bytes(c.input));  // as the reply frame's reader decodes it
    // error_text is empty for a successful decode, so one comparison serves both kinds of case.
    EXPECT_EQ(test::error_text(r), c.error) << c.input;
    if (r.ok()) {
      EXPECT_EQ(r->mesh_b, c.mesh_b) << c.input;
    }
  }
  EXPECT_EQ(decode_text<AdoptedB>("[]"), "invalid length 0, expected struct AdoptedB with 1 element");
  EXPECT_EQ(decode_text<PairRequest>(R"(["pair_request",6,"n","m"])"),
            "invalid length 4, expected struct PairRequest with 5 elements");
  EXPECT_EQ(decode_text<PairRequest>(R"({"tag":"x","pv":6,"joiner_name":"n","joiner_mesh_id":"m"})"),
            "missing field `fingerprint`");
}

TEST(PairingMessages, OnlyTheExactTagIsAPairingRequest) {
  // Decoding accepts any tag and skips the unknown key x; telling whether it is a pairing request
  // is left to is_pair_request, which compares case as well.
  auto other = pair_request_deserialize(
      as_bytes(R"({"tag":"hello","pv":3,"joiner_name":"n","joiner_mesh_id":"","fingerprint":"f","x":1})"));
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(is_pair_request(*other));
  other->tag = "Pair_Request";
  EXPECT_FALSE(is_pair_request(*other));
  other->tag = "pair_request";
  EXPECT_TRUE(is_pair_request(*other));
}

TEST(PairingMessages, AnnouncedVersion) {
  // Eight lowercase hex digits get the newest version. Capitals, an empty id or a ninth digit fall
  // back to 3, the version whose transcript has no mesh ids.
  EXPECT_EQ(pair_request_version("0a1b2c3d"), 10u);
  EXPECT_EQ(pair_request_version("0A1B2C3D"), 3u);
  EXPECT_EQ(pair_request_version(""), 3u);
  EXPECT_EQ(pair_request_version("0a1b2c3d0"), 3u);
}

}  // namespace
}  // namespace kst::pairing
