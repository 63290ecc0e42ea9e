/*
 * Runs AES-256-GCM against the NIST encrypt and decrypt vectors, then against damaged input, wrong
 * output sizes and concurrent use. The vector tests join ciphertext and tag into the one buffer
 * that seal returns and open expects. The later tests also use seal_into and open_into, which
 * write to a buffer of the caller.
 */
#include "core/crypto/aes_gcm.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/crypto/crypto_error.hpp"
#include "tests/support/vectors.hpp"

namespace kst::crypto {
namespace {

// Keeps the records with a 12-byte nonce, a 16-byte tag and a 32-byte key. The vector tests build
// fixed-size views from raw pointers, so this check has to come before them.
bool usable(const test::VectorRecord& r) {
  return r.text("IVlen") == "96" && r.text("Taglen") == "128" && r.text("Keylen") == "256";
}

// Takes the pointer and a constant size, so the real length of iv is not looked at. The iv must
// hold at least kGcmNonceSize bytes, which usable() settles first.
GcmNonceView nonce_of(const Bytes& iv) { return GcmNonceView(iv.data(), kGcmNonceSize); }

TEST(Aes256Gcm, NistEncryptVectors) {
  const auto file = test::kPythonVectors / "ciphers/AES/GCM/gcmEncryptExtIV256.rsp";
  KST_NEED_VECTORS(file);
  std::size_t checked = 0;
  for (const auto& r : test::read_vector_records(file)) {
    if (!usable(r)) continue;
    const Bytes key = r.hex("Key"), iv = r.hex("IV"), pt = r.hex("PT"), aad = r.hex("AAD");
    Bytes expected = r.hex("CT");
    const Bytes tag = r.hex("Tag");
    expected.insert(expected.end(), tag.begin(), tag.end());
    const Aes256Gcm gcm(KeyView(key.data(), kKeySize));
    EXPECT_EQ(gcm.seal(nonce_of(iv), aad, pt), expected) << r.text("Count");
    auto opened = gcm.open(nonce_of(iv), aad, expected);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, pt);
    ++checked;
  }
  // Without a minimum, a filter that matched no record would let the test pass with nothing
  // checked.
  EXPECT_GT(checked, 100u);
}

// The decrypt file mixes good records with forged ones (marked FAIL, without a plaintext).
TEST(Aes256Gcm, NistDecryptVectorsIncludingForgeries) {
  const auto file = test::kPythonVectors / "ciphers/AES/GCM/gcmDecrypt256.rsp";
  KST_NEED_VECTORS(file);
  std::size_t forged = 0;
  for (const auto& r : test::read_vector_records(file)) {
    if (!usable(r)) continue;
    const Bytes key = r.hex("Key"), iv = r.hex("IV"), aad = r.hex("AAD"), tag = r.hex("Tag");
    Bytes sealed = r.hex("CT");
    sealed.insert(sealed.end(), tag.begin(), tag.end());
    auto opened = Aes256Gcm(KeyView(key.data(), kKeySize)).open(nonce_of(iv), aad, sealed);
    if (r.has("PT")) {
      ASSERT_TRUE(opened.ok()) << r.text("Count");
      EXPECT_EQ(*opened, r.hex("PT"));
    } else {
      ASSERT_FALSE(opened.ok()) << r.text("Count");
      EXPECT_EQ(crypto_error_of(opened.error())->failure, CryptoFailure::kDecrypt);
      ++forged;
    }
  }
  EXPECT_GT(forged, 10u);
}

TEST(Aes256Gcm, ShortOrChangedInputIsRefusedWithoutPlaintext) {
  const Key32 key(Bytes(32, 3));
  const std::array<std::uint8_t, 12> nonce{1, 2, 3};
  const Aes256Gcm gcm(key_view(key));
  const Bytes sealed = gcm.seal(nonce, to_bytes("ad"), to_bytes("chunk"));
  ASSERT_EQ(sealed.size(), 5 + kGcmTagSize);
  EXPECT_FALSE(gcm.open(nonce, to_bytes("ad"), ByteView(sealed).first(15)).ok());
  EXPECT_FALSE(gcm.open(nonce, to_bytes("ae"), sealed).ok());

  // The 0xEE filling makes the zeros below meaningful: they must have been written by the failed
  // call.
  Bytes out(5, 0xEE);
  Bytes flipped = sealed;
  flipped[0] ^= 1;
  EXPECT_FALSE(gcm.open_into(nonce, to_bytes("ad"), flipped, out).ok());
  EXPECT_EQ(out, Bytes(5, 0));  // the unverified plaintext is not left behind
  // The plaintext is 5 bytes, and an output of 4 is an error, not a cut-off result.
  Bytes wrong_size(4);
  EXPECT_FALSE(gcm.open_into(nonce, to_bytes("ad"), sealed, wrong_size).ok());
  ASSERT_TRUE(gcm.open_into(nonce, to_bytes("ad"), sealed, out).ok());
  EXPECT_EQ(out, to_bytes("chunk"));
}

// The chunk pipelines seal and open in place, on several threads, with one keyed object.
TEST(Aes256Gcm, SealsAndOpensInPlaceFromSeveralThreadsAtOnce) {
  const Key32 key(Bytes(32, 9));
  const Aes256Gcm gcm(key_view(key));
  const Bytes plain(100'000, 0x5A);
  std::vector<Bytes> expected;
  for (std::uint8_t t = 0; t < 4; ++t) expected.push_back(gcm.seal(std::array<std::uint8_t, 12>{t}, {}, plain));

  std::vector<int> good(4, 0);
  std::vector<std::thread> threads;
  // The counter t is captured by value because the loop changes it while threads run. The rest is
  // shared by reference and outlives the threads, which are joined below. Each thread writes its
  // own element of good, so no lock is needed.
  for (std::uint8_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const std::array<std::uint8_t, 12> nonce{t};
      for (int round = 0; round < 20; ++round) {
        Bytes buffer = plain;
        buffer.resize(plain.size() + kGcmTagSize);
        // Input and output start at the same address: the first 100,000 bytes are overwritten with
        // ciphertext and the tag goes into the space added by resize.
        gcm.seal_into(nonce, {}, ByteView(buffer).first(plain.size()), buffer);
        // A mismatch ends the thread early, which leaves its count below 20 for the final
        // comparison.
        if (buffer != expected[t]) return;
        const auto inner = std::span<std::uint8_t>(buffer).first(plain.size());
        if (!gcm.open_into(nonce, {}, buffer, inner).ok() || !std::equal(inner.begin(), inner.end(), plain.begin()))
          return;
        ++good[t];
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(4, 20));
}

}  // namespace
}  // namespace kst::crypto
