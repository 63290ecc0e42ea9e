/*
 * Checks the written form of the shared-files envelope and its two readers, one taking bytes and
 * one an already parsed JSON value. The same inputs go through both, because they must agree on
 * what they accept while a few of their error texts differ. Builders produce the text and the
 * matching struct, so a case can spoil one value and leave the rest valid. The associated data is
 * pinned as literal text.
 */
#include "core/shared_files/envelope.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "tests/support/record_check.hpp"

namespace kst::shared_files {
namespace {

using test::error_text;

const std::string kId(32, 'c');
const std::string kKeyA = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kKeyB = "HxwdHh8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRo=";

// Counts up from 0 and puts `last` in the final place: nonce_text(3) gives [0,1,7]. A case can so
// place one bad value, such as 256, in an array of the right length.
std::string nonce_text(int count, int last = 7) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(i + 1 == count ? last : i);
  return s + "]";
}

// The eight keys in table order, with one value replaced or one key added.
std::string envelope_text(std::string nonce = nonce_text(24), std::string v = "1", std::string reply = "false",
                          std::string extra = "") {
  // The arguments are pasted in as raw JSON, so a case can pass a value of the wrong type. `extra`
  // follows the last key and has to bring its own comma.
  return R"({"v":)" + v + R"(,"sender":")" + kKeyA + R"(","recipient":")" + kKeyB + R"(","id":")" + kId +
         R"(","expires":1700000120,"reply":)" + reply + R"(,"nonce":)" + nonce + R"(,"ciphertext":"Y2lwaGVy")" + extra +
         "}";
}

// Must agree with envelope_text() and its default arguments, value for value: the nonce is 0 to
// 22, then 7 at index 23.
SharedFilesEnvelope sample() {
  SharedFilesEnvelope e;
  e.v = 1;
  e.sender = kKeyA;
  e.recipient = kKeyB;
  e.id = kId;
  e.expires = 1700000120;
  e.reply = false;
  for (std::size_t i = 0; i < 24; ++i) e.nonce[i] = static_cast<std::uint8_t>(i);
  e.nonce[23] = 7;
  e.ciphertext = "Y2lwaGVy";
  return e;
}

TEST(SharedFilesEnvelope, WrittenFormAndRoundTrip) {
  EXPECT_EQ(envelope_serialize(sample()), envelope_text());
  auto back = envelope_deserialize(as_bytes(envelope_serialize(sample())));
  ASSERT_TRUE(back.ok()) << error_text(back);
  EXPECT_EQ(*back, sample());
  auto value = json::parse(envelope_text());
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*envelope_from_json_value(*value), sample());

  // The same envelope as a bare array in field order; both readers take this form as well.
  const std::string array = R"([1,")" + kKeyA + R"(",")" + kKeyB + R"(",")" + kId + R"(",1700000120,false,)" +
                            nonce_text(24) + R"(,"Y2lwaGVy"])";
  EXPECT_EQ(*envelope_deserialize(as_bytes(array)), sample());
  EXPECT_EQ(*envelope_from_json_value(*json::parse(array)), sample());
}

TEST(SharedFilesEnvelope, DecodeEdgeCases) {
  const std::string array7 =
      R"([1,")" + kKeyA + R"(",")" + kKeyB + R"(",")" + kId + R"(",1700000120,false,)" + nonce_text(24) + "]";
  // Drops the closing bracket of array7, then adds the ciphertext as the eighth value and a ninth
  // that is too many.
  const std::string array9 = array7.substr(0, array7.size() - 1) + R"(,"Y2lwaGVy",1])";
  const std::string unknown =
      "unknown field `extra`, expected one of `v`, `sender`, `recipient`, `id`, `expires`, `reply`, `nonce`, "
      "`ciphertext`";
  // An empty text means the input decodes. The readers differ on arrays that are too long: the
  // byte reader takes the 24 nonce elements, or the 8 fields, and then meets text where the array
  // should close, so it says `trailing characters`; the value reader reports the real length, 25
  // or 9. Version 2 decodes, so decoding does not check that the version is a known one.
  struct Case {
    const char* what;
    std::string input, from_bytes, from_value;
  } cases[] = {
      {"ninth key", envelope_text(nonce_text(24), "1", "false", R"(,"extra":1)"), unknown, unknown},
      {"nonce as base64", envelope_text(R"("AAAA")"), "invalid type: string \"AAAA\", expected an array of length 24",
       "invalid type: string \"AAAA\", expected an array of length 24"},
      {"nonce of 23", envelope_text(nonce_text(23)), "invalid length 23, expected an array of length 24",
       "invalid length 23, expected an array of length 24"},
      {"nonce of 25", envelope_text(nonce_text(25)), "trailing characters",
       "invalid length 25, expected fewer elements in array"},
      {"nonce element 256", envelope_text(nonce_text(24, 256)), "invalid value: integer `256`, expected u8",
       "invalid value: integer `256`, expected u8"},
      {"v 256", envelope_text(nonce_text(24), "256"), "invalid value: integer `256`, expected u8",
       "invalid value: integer `256`, expected u8"},
      {"v -1", envelope_text(nonce_text(24), "-1"), "invalid value: integer `-1`, expected u8",
       "invalid value: integer `-1`, expected u8"},
      {"v 2 decodes", envelope_text(nonce_text(24), "2"), "", ""},
      {"reply 0", envelope_text(nonce_text(24), "1", "0"), "invalid type: integer `0`, expected a boolean",
       "invalid type: integer `0`, expected a boolean"},
      {"reply string", envelope_text(nonce_text(24), "1", R"("false")"),
       "invalid type: string \"false\", expected a boolean", "invalid type: string \"false\", expected a boolean"},
      {"seven values", array7, "invalid length 7, expected struct Envelope with 8 elements",
       "invalid length 7, expected struct Envelope with 8 elements"},
      {"nine values", array9, "trailing characters", "invalid length 9, expected fewer elements in array"},
      {"missing id", R"({"v":1,"sender":"a","recipient":"b"})", "missing field `id`", "missing field `id`"},
      {"a string", R"("envelope")", "invalid type: string \"envelope\", expected struct Envelope",
       "invalid type: string \"envelope\", expected struct Envelope"},
      {"a number", "5", "invalid type: integer `5`, expected struct Envelope",
       "invalid type: integer `5`, expected struct Envelope"},
      {"true", "true", "invalid type: boolean `true`, expected struct Envelope",
       "invalid type: boolean `true`, expected struct Envelope"},
      {"null", "null", "invalid type: null, expected struct Envelope", "invalid type: null, expected struct Envelope"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(envelope_deserialize(as_bytes(c.input))), c.from_bytes) << c.what;
    // All inputs are well-formed JSON, the refused ones too, so the errors below come from the
    // envelope's shape and not from the parser.
    auto value = json::parse(c.input);
    ASSERT_TRUE(value.ok()) << c.what;
    EXPECT_EQ(error_text(envelope_from_json_value(*value)), c.from_value) << c.what;
  }
}

TEST(SharedFilesEnvelope, AssociatedData) {
  // Both ends must build this string byte for byte alike for a sealed message to open, so
  // separators, field order and the word `false` are part of the format. The nonce and ciphertext
  // are not in it.
  const auto e = sample();
  EXPECT_EQ(envelope_associated_data(e),
            "kestralon/shared-files/v1|1|" + kKeyA + "|" + kKeyB + "|" + kId + "|1700000120|false");
}

}  // namespace
}  // namespace kst::shared_files
