/*
 * Shows that crypto_derive_key is HKDF-Expand with the key used directly as the pseudorandom key,
 * with no extract step, and that the label decides the subkey. The peer-auth helper is compared
 * with the general function under its label.
 */
#include "core/crypto/derive_key.hpp"

#include <gtest/gtest.h>

#include "core/crypto/hkdf.hpp"
#include "core/crypto/hmac_sha256.hpp"

namespace kst::crypto {
namespace {

Key32 derive_sample_key() {
  Key32 k;
  for (std::size_t i = 0; i < 32; ++i) k.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return k;
}

Bytes as_vec(ByteView v) { return {v.begin(), v.end()}; }

TEST(DeriveKey, IsTheExpandStepAloneWithTheKeyAsPseudorandomKey) {
  const Key32 key = derive_sample_key();
  // Empty label: HMAC(key, 0x01).
  const std::uint8_t one = 0x01;
  // Expand computes its first block as HMAC(key, label || 0x01). With no label the single byte
  // remains, and 32 bytes of output need one block.
  const Bytes32 expected_empty = crypto::hmac_sha256(key.view(), ByteView(&one, 1));
  EXPECT_EQ(as_vec(crypto_derive_key(key_view(key), ByteView{}).view()), as_vec(expected_empty));

  const Key32 subkey = crypto_derive_key(key_view(key), kLabelClipEncryption);
  Bytes expanded(32);
  ASSERT_TRUE(crypto::hkdf_sha256_expand(key.view(), as_bytes(kLabelClipEncryption), expanded).ok());
  EXPECT_EQ(as_vec(subkey.view()), expanded);
  // Not the full HKDF with the key as input keying material.
  EXPECT_NE(as_vec(subkey.view()),
            as_vec(crypto::hkdf_sha256_key({}, key.view(), as_bytes(kLabelClipEncryption)).view()));
}

TEST(DeriveKey, LabelsGiveUnrelatedSubkeysAndPeerAuthUsesItsLabel) {
  const Key32 key = derive_sample_key();
  const Key32 a = crypto_derive_key(key_view(key), "kestralon/v1/peer-auth");
  const Key32 b = crypto_derive_key(key_view(key), "kestralon/v1/peer-auti");
  int equal_bytes = 0;
  for (std::size_t i = 0; i < 32; ++i) equal_bytes += a.bytes[i] == b.bytes[i];
  // The labels differ in their last letter. Unrelated keys agree in about 32/256 = 0.125 bytes on
  // average, so 8 leaves ample room for chance.
  EXPECT_LT(equal_bytes, 8);

  Key32 out;
  peer_auth_key_derive_into(key_view(key), out);
  EXPECT_EQ(out, a);
}

}  // namespace
}  // namespace kst::crypto
