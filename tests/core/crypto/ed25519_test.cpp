/*
 * Tests Ed25519 key derivation from a seed, signing and verification against a file of published
 * vectors, then refusal of altered or wrongly sized input with a fresh key pair. Ed25519
 * signatures are deterministic, so they can be compared byte for byte.
 */
#include "core/crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/vectors.hpp"

namespace kst::crypto {
namespace {

// Each line of the file: secret||public : public : message : signature||message :
// (the first lines are the examples of RFC 8032, section 7.1).
TEST(Ed25519, PublishedVectors) {
  const auto file = test::kPythonVectors / "asymmetric/Ed25519/sign.input";
  KST_NEED_VECTORS(file);
  std::ifstream in(file);
  std::string line;
  std::size_t checked = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Every field ends in a colon, so a line gives four parts and whatever follows the last colon
    // is dropped. An empty message gives an empty part.
    for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1) {
      parts.push_back(line.substr(start, colon - start));
    }
    ASSERT_EQ(parts.size(), 4u);
    const Bytes secret = test::unhex(parts[0]), pub = test::unhex(parts[1]), msg = test::unhex(parts[2]);
    // The field is the signature followed by the message; 128 digits are the 64 signature bytes.
    const Bytes sig = test::unhex(parts[3].substr(0, 128));
    // The secret field also holds the public key, so the view stops after the 32-byte seed.
    const Ed25519KeyPair pair = ed25519_from_seed(KeyView(secret.data(), 32));
    ASSERT_EQ(Bytes(pair.public_key.begin(), pair.public_key.end()), pub);
    const Ed25519Signature ours = ed25519_sign(pair, msg);
    ASSERT_EQ(Bytes(ours.begin(), ours.end()), sig) << checked;
    ASSERT_TRUE(ed25519_verify(pub, msg, sig));
    ++checked;
  }
  EXPECT_EQ(checked, 1024u);
}

TEST(Ed25519, VerifyRefusesChangesAndWrongLengths) {
  auto pair = ed25519_generate();
  ASSERT_TRUE(pair.ok());
  const Bytes msg = to_bytes("watermark");
  const Ed25519Signature sig = ed25519_sign(*pair, msg);
  const ByteView pub(pair->public_key);
  EXPECT_TRUE(ed25519_verify(pub, msg, sig));
  Bytes other_msg = msg;
  other_msg[0] ^= 1;
  Ed25519Signature other_sig = sig;
  other_sig[10] ^= 1;
  EXPECT_FALSE(ed25519_verify(pub, other_msg, sig));
  EXPECT_FALSE(ed25519_verify(pub, msg, other_sig));
  // One byte short of the 64-byte signature, and below one short of the 32-byte public key: both
  // are refused as false.
  EXPECT_FALSE(ed25519_verify(pub, msg, ByteView(sig).first(63)));
  EXPECT_FALSE(ed25519_verify(pub.first(31), msg, sig));
}

}  // namespace
}  // namespace kst::crypto
