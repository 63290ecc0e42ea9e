/*
 * Checks that a device's public key gives one fingerprint whether it is reached from the secret,
 * the raw key or its base64 text, and that the text decoders accept only canonical base64 of
 * exactly 32 bytes. The two decoders word their errors differently, so both messages are pinned.
 */
#include "core/filesend/identity.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/base/encoding.hpp"
#include "core/error/core_error_of.hpp"

namespace kst::filesend {
namespace {

TEST(DeviceIdentity, FingerprintIsTheSameFromEveryFormOfTheKey) {
  auto secret = x25519_secret_generate();
  auto other = x25519_secret_generate();
  ASSERT_TRUE(secret.ok() && other.ok());
  EXPECT_FALSE(*secret == *other);
  const std::string b64 = x25519_public_b64_from_secret(crypto::key_view(*secret));
  // 32 bytes are ten groups of three, giving 40 characters, and two bytes over, giving three
  // characters and one equals sign: 44.
  ASSERT_EQ(b64.size(), 44u);
  EXPECT_EQ(b64.back(), '=');
  const std::string fp = device_fingerprint_from_secret(crypto::key_view(*secret));
  EXPECT_TRUE(std::regex_match(fp, std::regex("[0-9a-f]{4} [0-9a-f]{4} [0-9a-f]{4} [0-9a-f]{4}"))) << fp;
  EXPECT_EQ(device_fingerprint(x25519_public_from_secret(crypto::key_view(*secret))), fp);
  EXPECT_EQ(*device_fingerprint_from_b64(b64), fp);
  EXPECT_EQ(*device_pubkey_decode_b64(b64), x25519_public_from_secret(crypto::key_view(*secret)));
}

TEST(DeviceIdentity, KnownKeyAndLeadingZero) {
  // SHA-256 of 32 zero bytes is 66687aadf862bd77...; of the base point (9, 0, ...) it starts 0.
  EXPECT_EQ(device_fingerprint(crypto::Bytes32{}), "6668 7aad f862 bd77");
  crypto::Bytes32 key{};
  // Tries keys until a fingerprint starts with 0, to show that the leading zero is kept: 16 digits
  // and three spaces make 19 characters.
  for (int i = 0; i < 256; ++i) {
    key[0] = static_cast<std::uint8_t>(i);
    const std::string fp = device_fingerprint(key);
    if (fp[0] == '0') {
      EXPECT_EQ(fp.size(), 19u);
      return;
    }
  }
  FAIL() << "no key in the range had a digest below 16 in its first byte";
}

TEST(DeviceIdentity, DecodersRefuseNonCanonicalTextAndOtherLengths) {
  const std::string good = base64_encode(Bytes(32, 7));
  struct Case {
    std::string text;
    const char* fp_message;
    const char* key_message;
  };
  // The first two texts fail as base64: one has lost its padding, the other has a line feed added.
  // The last two are valid base64 of 31 and 33 bytes, so they reach the length check.
  const Case cases[] = {
      {good.substr(0, 43), "malformed key: public key is not valid base64",
       "malformed key: device public key is not valid base64"},
      {good + "\n", "malformed key: public key is not valid base64",
       "malformed key: device public key is not valid base64"},
      {base64_encode(Bytes(31, 7)), "malformed key: public key must be 32 bytes",
       "malformed key: device public key must be 32 bytes"},
      {base64_encode(Bytes(33, 7)), "malformed key: public key must be 32 bytes",
       "malformed key: device public key must be 32 bytes"},
  };
  for (const Case& c : cases) {
    auto fp = device_fingerprint_from_b64(c.text);
    auto key = device_pubkey_decode_b64(c.text);
    ASSERT_FALSE(fp.ok() || key.ok()) << c.text;
    EXPECT_EQ(fp.error().message(), c.fp_message);
    EXPECT_EQ(key.error().message(), c.key_message);
    EXPECT_EQ(core_error_of(key.error()).code, CoreErrorCode::kMalformedKey);
  }
}

}  // namespace
}  // namespace kst::filesend
