/*
 * A join bundle is turned into its kstjoin1: text and read back, then malformed and unusual texts
 * are parsed. The text is a prefix followed by unpadded base64url of compact JSON, and parsing
 * peels these layers in that order, with one failure reason for each. The conversion to and from a
 * vault file is checked for loss as well.
 */
#include "core/vault/join_bundle.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "tests/core/vault/vault_fixtures.hpp"

namespace kst::vault {
namespace {

// The salt runs 250 to 255 and then 0 to 9, so both ends of the byte range pass through the JSON
// number arrays.
JoinBundle sample() {
  JoinBundle b;
  b.vault_id = "legacy-vault";
  for (std::size_t i = 0; i < 16; ++i) b.salt[i] = static_cast<std::uint8_t>(250 + i);  // wraps past 255
  b.m_cost = 65536;
  b.t_cost = 3;
  b.parallelism = 4;
  for (std::size_t i = 0; i < 32; ++i) b.check_value[i] = static_cast<std::uint8_t>(i * 7);
  return b;
}

// Wraps any text in a valid prefix and encoding, so that a failure can come only from the JSON
// step.
std::string bundle_of(const std::string& json) { return "kstjoin1:" + base64url_encode(as_bytes(json)); }

const char* kSalt = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]";
const char* kCheck = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31]";

TEST(JoinBundle, EncodeParseRoundTrip) {
  const std::string text = join_bundle_encode(sample());
  ASSERT_EQ(text.rfind("kstjoin1:", 0), 0u);
  // The prefix is nine characters long. What follows may use only the base64url alphabet, which
  // leaves out the = padding.
  const std::string rest = text.substr(9);
  EXPECT_EQ(rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  auto json = base64url_decode(rest);
  ASSERT_TRUE(json.ok());
  // Field order and the absence of spaces are part of the expected text, so reordering the fields
  // breaks this check.
  EXPECT_EQ(to_string(*json).rfind("{\"vault_id\":\"legacy-vault\",\"salt\":[250,251,", 0), 0u);
  EXPECT_EQ(to_string(*json).find(' '), std::string::npos);
  auto back = join_bundle_parse(text);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, sample());
  EXPECT_EQ(vault_file_to_join_bundle(join_bundle_to_vault_file(sample())), sample());
  EXPECT_EQ(join_bundle_to_vault_file(sample()).v, 2u);
}

TEST(JoinBundle, ParseFailures) {
  const std::string good = join_bundle_encode(sample());
  // An object left open after its first four fields; the rows below add the rest, each with one
  // thing wrong.
  const std::string obj = std::string("{\"vault_id\":\"v\",\"salt\":") + kSalt + ",\"m_cost\":1,\"t_cost\":1,";
  // The prefix is matched exactly, with no trimming and no change of case. The JSON rows have a
  // salt of 15 values, a salt value of 256 that does not fit a byte, no check_value, m_cost given
  // twice, a parallelism of 2^32 that is one too large for 32 bits, and text after the closing
  // brace. They share one reason, so the message does not tell them apart.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"", "missing join-bundle prefix"},
      {"kstjoin1", "missing join-bundle prefix"},
      {" " + good, "missing join-bundle prefix"},
      {"KSTJOIN1:" + good.substr(9), "missing join-bundle prefix"},
      {good + "=", "invalid base64"},
      {good + "!", "invalid base64"},
      {bundle_of("not json"), "invalid bundle json"},
      {bundle_of(std::string("{\"vault_id\":\"v\",\"salt\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14],\"m_cost\":1,"
                             "\"t_cost\":1,\"parallelism\":1,\"check_value\":") +
                 kCheck + "}"),
       "invalid bundle json"},
      {bundle_of(std::string("{\"vault_id\":\"v\",\"salt\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,256],\"m_cost\":1,"
                             "\"t_cost\":1,\"parallelism\":1,\"check_value\":") +
                 kCheck + "}"),
       "invalid bundle json"},
      {bundle_of(obj + "\"parallelism\":1}"), "invalid bundle json"},
      {bundle_of(obj + "\"m_cost\":2,\"parallelism\":1,\"check_value\":" + kCheck + "}"), "invalid bundle json"},
      {bundle_of(obj + "\"parallelism\":4294967296,\"check_value\":" + kCheck + "}"), "invalid bundle json"},
      {bundle_of(obj + "\"parallelism\":1,\"check_value\":" + kCheck + "} x"), "invalid bundle json"},
  };
  for (const auto& [text, reason] : cases) {
    auto r = join_bundle_parse(text);
    EXPECT_CORE_ERROR(r, kMalformedJoinBundle);
    EXPECT_EQ(core_error_fmt(test::core_failure(r.error())), std::string("malformed join bundle: ") + reason) << text;
  }
}

TEST(JoinBundle, AcceptedForms) {
  const std::string obj = std::string("{\"vault_id\":\"v\",\"salt\":") + kSalt +
                          ",\"m_cost\":1,\"t_cost\":2,\"parallelism\":3,\"check_value\":" + kCheck;
  // Unknown fields, even nested ones, are skipped, and a newline after the object is allowed,
  // unlike the stray x above.
  auto extra = join_bundle_parse(bundle_of(obj + ",\"later\":{\"x\":[true]}}\n"));
  ASSERT_TRUE(extra.ok()) << extra.error().to_string();
  EXPECT_EQ(extra->t_cost, 2u);
  // The array form takes its values by position: vault_id, salt, m_cost, t_cost, parallelism,
  // check_value.
  auto array = join_bundle_parse(bundle_of(std::string("[\"v\",") + kSalt + ",1,2,3," + kCheck + "]"));
  ASSERT_TRUE(array.ok()) << array.error().to_string();
  EXPECT_EQ(array->parallelism, 3u);
  EXPECT_EQ(array->check_value[31], 31);
}

}  // namespace
}  // namespace kst::vault
