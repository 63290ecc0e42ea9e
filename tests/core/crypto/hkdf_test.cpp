/*
 * Checks the two HKDF-SHA256 steps against the RFC 5869 vectors, then the output limit and the
 * one-call form. Extract turns salt and input into a 32-byte key, and expand stretches that key to
 * the size of the buffer it is given.
 */
#include "core/crypto/hkdf.hpp"

#include <gtest/gtest.h>

#include "core/crypto/crypto_error.hpp"
#include "tests/support/vectors.hpp"

namespace kst::crypto {
namespace {

using test::kPythonVectors;

TEST(Hkdf, PublishedVectorsForExtractAndExpand) {
  const auto file = kPythonVectors / "KDF/rfc-5869-HKDF-SHA256.txt";
  KST_NEED_VECTORS(file);
  const auto records = test::read_vector_records(file);
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) {
    SCOPED_TRACE(r.text("COUNT"));
    const Bytes ikm = r.hex("IKM"), salt = r.hex("salt"), info = r.hex("info"), okm = r.hex("OKM");
    const Key32 prk = hkdf_sha256_extract(salt, ikm);
    EXPECT_EQ(Bytes(prk.view().begin(), prk.view().end()), r.hex("PRK"));

    Bytes expanded(okm.size());
    ASSERT_TRUE(hkdf_sha256_expand(prk.view(), info, expanded).ok());
    EXPECT_EQ(expanded, okm);
  }
}

TEST(Hkdf, RefusesMoreThan255BlocksAndTheKeyFormMatchesTheGeneralOne) {
  const Bytes prk(32, 7);
  // The block counter is a single byte, so output ends at 255 * 32 = 8160 bytes. The 0xAA filling
  // shows that the refused call really clears the buffer.
  Bytes at_limit(kHkdfSha256MaxOutput), over(kHkdfSha256MaxOutput + 1, 0xAA);
  EXPECT_TRUE(hkdf_sha256_expand(prk, {}, at_limit).ok());
  auto st = hkdf_sha256_expand(prk, {}, over);
  ASSERT_FALSE(st.ok());
  ASSERT_NE(crypto_error_of(st.error()), nullptr);
  EXPECT_EQ(crypto_error_of(st.error())->failure, CryptoFailure::Kdf);
  EXPECT_EQ(over, Bytes(over.size(), 0));  // nothing half-written is left

  const Bytes salt = to_bytes("salt"), ikm = to_bytes("ikm"), info = to_bytes("info");
  Bytes full(32);
  // The extracted key is a temporary; it lives until the whole expression ends, so its view stays
  // valid during the expand call.
  ASSERT_TRUE(hkdf_sha256_expand(hkdf_sha256_extract(salt, ikm).view(), info, full).ok());
  const Key32 key = hkdf_sha256_key(salt, ikm, info);
  EXPECT_EQ(full, Bytes(key.view().begin(), key.view().end()));
}

}  // namespace
}  // namespace kst::crypto
