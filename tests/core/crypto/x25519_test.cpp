/*
 * Tests X25519 against published vectors, a two-party exchange and inputs it must refuse. Secrets
 * go in as Key32 through key_view and public values as plain bytes; the multiplication returns a
 * result that can fail, whereas deriving a public key returns the bytes directly.
 */
#include "core/crypto/x25519.hpp"

#include <gtest/gtest.h>

#include "core/crypto/crypto_error.hpp"
#include "tests/support/vectors.hpp"

namespace kst::crypto {
namespace {

using test::unhex;

// Copies into Bytes so that arrays and views compare with decoded hex.
Bytes as_vec(ByteView v) { return {v.begin(), v.end()}; }

TEST(X25519, PublishedVectors) {
  const auto file = test::kPythonVectors / "asymmetric/X25519/rfc7748.txt";
  KST_NEED_VECTORS(file);
  const auto records = test::read_vector_records(file);
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    const Key32 scalar(r.hex("INPUT_SCALAR"));
    auto out = x25519(key_view(scalar), r.hex("INPUT_U"));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(as_vec(out->view()), r.hex("OUTPUT_U"));
  }
}

// The Diffie-Hellman example of RFC 7748, section 6.1.
TEST(X25519, KeyAgreementExample) {
  const Key32 alice(unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const Key32 bob(unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  const Bytes32 alice_pub = x25519_public_key(key_view(alice));
  const Bytes32 bob_pub = x25519_public_key(key_view(bob));
  EXPECT_EQ(as_vec(alice_pub), unhex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(as_vec(bob_pub), unhex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  // Each side pairs its own secret with the other's public key; both orders reach the same shared
  // secret.
  auto k1 = x25519(key_view(alice), bob_pub);
  auto k2 = x25519(key_view(bob), alice_pub);
  ASSERT_TRUE(k1.ok() && k2.ok());
  EXPECT_EQ(as_vec(k1->view()), unhex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
  EXPECT_EQ(*k1, *k2);
}

TEST(X25519, RefusesShortKeysAndLowOrderPoints) {
  auto pair = x25519_generate();
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(pair->public_key, x25519_public_key(key_view(pair->secret)));
  // Lengths 31 and 33 fail by size. Thirty-two zero bytes have the right size, but u = 0 is a
  // low-order point that yields an all-zero secret whatever the scalar.
  for (const Bytes& bad : {Bytes(31, 9), Bytes(33, 9), Bytes(32, 0)}) {
    auto r = x25519(key_view(pair->secret), bad);
    ASSERT_FALSE(r.ok()) << bad.size();
    EXPECT_EQ(crypto_error_of(r.error())->failure, CryptoFailure::MalformedKey);
  }
}

}  // namespace
}  // namespace kst::crypto
