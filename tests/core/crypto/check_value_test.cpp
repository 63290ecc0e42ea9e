/*
 * Ties the check value of a key to its definition, an HMAC-SHA256 under a subkey derived from that
 * key, and tests its verification. The expected value is rebuilt from crypto_derive_key and
 * hmac_sha256, so a change to either text breaks the test.
 */
#include "core/crypto/check_value.hpp"

#include <gtest/gtest.h>

#include "core/crypto/derive_key.hpp"

namespace kst::crypto {
namespace {

Key32 sample_key() {
  Key32 k;
  for (std::size_t i = 0; i < 32; ++i) k.bytes[i] = static_cast<std::uint8_t>(0xC0 + i);
  return k;
}

TEST(CheckValue, IsTheHmacOfTheCheckTextUnderTheCheckSubkey) {
  const Key32 key = sample_key();
  const Key32 subkey = crypto_derive_key(key_view(key), "kestralon/v1/passphrase-check");
  const Bytes32 expected = crypto::hmac_sha256(subkey.view(), as_bytes("kestralon-check"));
  EXPECT_EQ(crypto_check_value(key_view(key)), expected);
  // The unfinished computation gives the same bytes, also when it is copied first.
  crypto::HmacSha256 mac = crypto_check_mac(key_view(key));
  // The copy has to be taken before finish, while the computation is still open.
  crypto::HmacSha256 copy = mac;
  EXPECT_EQ(mac.finish(), expected);
  EXPECT_TRUE(copy.finish_and_verify(expected));
}

TEST(CheckValue, VerifyNeedsAllThirtyTwoBytes) {
  const Key32 key = sample_key();
  const Bytes32 value = crypto_check_value(key_view(key));
  const Bytes good(value.begin(), value.end());
  EXPECT_TRUE(crypto_check_verify(key_view(key), good));

  Bytes changed = good;
  changed[17] ^= 0x01;
  Bytes longer = good;
  longer.push_back(0);
  const Bytes shorter(good.begin(), good.end() - 1);
  // The longer value begins with all 32 correct bytes and the shorter one is a correct prefix, so
  // comparing just the common length would accept both.
  for (const Bytes& bad : {changed, longer, shorter, Bytes{}}) EXPECT_FALSE(crypto_check_verify(key_view(key), bad));

  Key32 other = key;
  other.bytes[31] ^= 0x01;
  EXPECT_FALSE(crypto_check_verify(key_view(other), good));
}

}  // namespace
}  // namespace kst::crypto
