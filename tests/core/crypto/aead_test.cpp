/*
 * Checks sealing and opening with XChaCha20-Poly1305 in both directions. One fixed key and nonce
 * from Fixture feed a published example, an empty message, a table of mismatched inputs and an
 * exchange with PyNaCl. Sealed data is a single buffer with the ciphertext first and the 16-byte
 * tag last, and it opens under the same key, nonce and associated data that sealed it.
 */
#include "core/crypto/aead.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/crypto/crypto_error.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace kst::crypto {
namespace {

using test::unhex;

// The nonce is a fixed array filled by std::copy, which has no bound of its own. The hex string
// must therefore stay at 48 digits for 24 bytes; a longer one would write past the array.
struct Fixture {
  Key32 key{unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f")};
  Nonce24 nonce{};
  Fixture() {
    const Bytes n = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
    std::copy(n.begin(), n.end(), nonce.begin());
  }
};

// The worked example of the XChaCha20-Poly1305 draft (appendix A.3.1).
TEST(Aead, DraftVector) {
  const Fixture f;
  const Bytes aad = unhex("50515253c0c1c2c3c4c5c6c7");
  const Bytes plaintext = to_bytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.");
  // 114 bytes of ciphertext and then the 16-byte tag, 130 in all.
  const Bytes expected = unhex(
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c2"
      "16cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c6"
      "8b13b52ec0875924c1c7987947deafd8780acf49");
  EXPECT_EQ(crypto_aead_seal(key_view(f.key), f.nonce, aad, plaintext), expected);
  auto opened = crypto_aead_open(key_view(f.key), f.nonce, aad, expected);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, plaintext);
}

TEST(Aead, EmptyPlaintextSealsToTheTagAlone) {
  const Fixture f;
  const Bytes sealed = crypto_aead_seal(key_view(f.key), f.nonce, {}, {});
  ASSERT_EQ(sealed.size(), kAeadTagSize);
  auto opened = crypto_aead_open(key_view(f.key), f.nonce, {}, sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->empty());
}

TEST(Aead, EveryKindOfMismatchIsTheSameDecryptFailure) {
  const Fixture f;
  const Bytes aad = to_bytes("header");
  const Bytes sealed = crypto_aead_seal(key_view(f.key), f.nonce, aad, to_bytes("some clip"));

  Bytes other_aad = aad;
  other_aad[0] ^= 1;
  Nonce24 other_nonce = f.nonce;
  // Changes the last nonce byte, so a nonce cut short before use would show up here.
  other_nonce[23] ^= 1;
  Key32 other_key = f.key;
  other_key.bytes[0] ^= 1;
  Bytes flipped = sealed;
  // "some clip" is 9 bytes, so index 2 lies in the ciphertext and not in the tag.
  flipped[2] ^= 0x80;
  // One byte less than the tag, so there is no complete tag to check.
  const Bytes cut(sealed.begin(), sealed.begin() + 15);

  // The members are references. The Bytes{} temporary in the last row still lives as long as the
  // array, because brace initialisation of an aggregate extends it.
  struct Case {
    const char* what;
    const Key32& key;
    const Nonce24& nonce;
    const Bytes& aad;
    const Bytes& sealed;
  };
  const Case cases[] = {{"aad", f.key, f.nonce, other_aad, sealed}, {"nonce", f.key, other_nonce, aad, sealed},
                        {"key", other_key, f.nonce, aad, sealed},   {"flipped", f.key, f.nonce, aad, flipped},
                        {"15 bytes", f.key, f.nonce, aad, cut},     {"empty", f.key, f.nonce, aad, Bytes{}}};
  for (const Case& c : cases) {
    auto r = crypto_aead_open(key_view(c.key), c.nonce, c.aad, c.sealed);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message(), "decryption failed (wrong key or tampered data)") << c.what;
    ASSERT_NE(crypto_error_of(r.error()), nullptr);
    EXPECT_EQ(crypto_error_of(r.error())->failure, CryptoFailure::Decrypt);
  }
}

// Seals here and opens in the peer, then the other way round.
TEST(Aead, AgreesWithPyNaCl) {
  const std::string python = "/usr/bin/python3";
  // A missing interpreter and a missing module both give a non-zero exit code, so either one skips
  // the test.
  if (test::run_command(python + " -c 'import nacl.bindings' 2>/dev/null").exit_code != 0) {
    GTEST_SKIP() << "python3-nacl not installed";
  }
  const Fixture f;
  const Bytes aad = to_bytes("ad"), plaintext(1000, 0x5A);
  const Bytes ours = crypto_aead_seal(key_view(f.key), f.nonce, aad, plaintext);

  test::TempDir dir;
  test::write_file(dir / "peer.py", R"(import sys
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt as seal
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt as open_
key, nonce, aad, ours = (bytes.fromhex(a) for a in sys.argv[1:5])
plain = open_(ours, aad, nonce, key)
theirs = seal(plain[::-1], aad, nonce, key)
print(plain.hex(), theirs.hex())
)");
  const auto r = test::run_command(python + " " + (dir / "peer.py").string() + " " + hex_encode(f.key.view()) + " " +
                                   hex_encode(f.nonce) + " " + hex_encode(aad) + " " + hex_encode(ours));
  ASSERT_EQ(r.exit_code, 0);
  const auto space = r.out.find(' ');
  ASSERT_NE(space, std::string::npos);
  EXPECT_EQ(unhex(r.out.substr(0, space)), plaintext);

  // Drops the separating space and the newline that print adds. With 1000 bytes of plaintext the
  // space is at index 2000, and the 1016 sealed bytes are the 2032 digits from 2001 on.
  const Bytes theirs = unhex(r.out.substr(space + 1, r.out.size() - space - 2));
  auto opened = crypto_aead_open(key_view(f.key), f.nonce, aad, theirs);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, Bytes(plaintext.rbegin(), plaintext.rend()));
}

}  // namespace
}  // namespace kst::crypto
