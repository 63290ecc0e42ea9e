/*
 * Tests ChunkCipher, which seals and opens the numbered chunks of a file with AES-GCM. A cipher
 * tracks the next number it expects and closes after a chunk marked as last, so sender and
 * receiver use separate instances that advance in step. The tests cover that order, the binding of
 * number and last flag to the ciphertext, and the effect of key and nonce prefix. The final one
 * compares the byte format with Python's implementation in both directions.
 */
#include "core/filesend/chunk_cipher.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/error/core_error_of.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace kst::filesend {
namespace {

CoreErrorCode cipher_code(const Error& e) { return core_error_of(e).code; }

// Fixed key and prefix shared by the tests. The 12 prefix bytes all differ, so a shifted or
// reversed nonce would show.
struct CipherKeys {
  crypto::Key32 key{Bytes(32, 0x17)};
  NoncePrefix prefix{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
};

TEST(ChunkCipher, EmptyLastChunkIsSixteenBytesAndClosesTheCipher) {
  const CipherKeys k;
  ChunkCipher out(crypto::key_view(k.key), k.prefix), in(crypto::key_view(k.key), k.prefix);
  auto sealed = out.seal(0, true, {});
  ASSERT_TRUE(sealed.ok());
  // The plaintext is empty, so what remains is the 16-byte authentication tag.
  EXPECT_EQ(sealed->size(), 16u);
  auto plain = in.open(0, true, *sealed);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->empty());
  for (ChunkCipher* c : {&out, &in}) {
    EXPECT_TRUE(c->closed());
    // 1 would be the next number, so the refusal comes from the closed state alone.
    auto again = c == &out ? c->seal(1, false, to_bytes("x")) : c->open(1, false, *sealed);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(cipher_code(again.error()), CoreErrorCode::kChunkOutOfOrder);
  }
}

TEST(ChunkCipher, OrderPositionAndLastFlagAreBound) {
  const CipherKeys k;
  ChunkCipher out(crypto::key_view(k.key), k.prefix);
  std::vector<Bytes> sealed;
  for (std::uint64_t seq = 0; seq < 6; ++seq) sealed.push_back(*out.seal(seq, seq == 5, to_bytes("chunk")));

  // Starts at 4 without having opened 0 to 3: a chunk does not depend on the ones before it.
  ChunkCipher in(crypto::key_view(k.key), k.prefix, 4);
  struct Case {
    const char* what;
    std::uint64_t seq;
    bool last;
    const Bytes& data;
    CoreErrorCode code;
  };
  // A wrong number is reported as out of order even with genuine data. With the right number, a
  // mismatch in data or last flag surfaces as an authentication failure.
  const Case refused[] = {
      {"chunk 5 while 4 is next", 5, true, sealed[5], CoreErrorCode::kChunkOutOfOrder},
      {"chunk 3 opened as 4", 4, false, sealed[3], CoreErrorCode::kChunkAuth},
      {"a middle chunk opened as last", 4, true, sealed[4], CoreErrorCode::kChunkAuth},
  };
  for (const Case& c : refused) {
    auto r = in.open(c.seq, c.last, c.data);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(cipher_code(r.error()), c.code) << c.what;
    EXPECT_EQ(in.next_seq(), 4u) << c.what;  // a refusal changes nothing
  }
  // open_any works out the last flag itself and reports it. Success here also shows that the
  // refused attempts left the cipher usable at 4.
  auto middle = in.open_any(4, sealed[4]);
  ASSERT_TRUE(middle.ok());
  EXPECT_FALSE(middle->last);
  auto final_chunk = in.open_any(5, sealed[5]);
  ASSERT_TRUE(final_chunk.ok());
  EXPECT_TRUE(final_chunk->last);
  EXPECT_TRUE(in.closed());

  // A cipher created at 7 refuses 6 and accepts 7; the largest number has no successor.
  ChunkCipher at7(crypto::key_view(k.key), k.prefix, 7);
  EXPECT_FALSE(at7.seal(6, false, {}).ok());
  EXPECT_TRUE(at7.seal(7, false, {}).ok());
  ChunkCipher at_max(crypto::key_view(k.key), k.prefix, UINT64_MAX);
  // Refused although the cipher was created at this very position and the chunk is marked as last.
  EXPECT_EQ(cipher_code(at_max.seal(UINT64_MAX, true, {}).error()), CoreErrorCode::kChunkOutOfOrder);
}

TEST(ChunkCipher, AnotherKeyOrPrefixNeitherOpensNorRepeatsCiphertext) {
  const CipherKeys k;
  NoncePrefix other_prefix = k.prefix;
  other_prefix[11] ^= 0x80;
  const crypto::Key32 other_key{Bytes(32, 0x18)};
  const Bytes sealed = *ChunkCipher(crypto::key_view(k.key), k.prefix).seal(0, false, to_bytes("same"));
  // Key, number and text are unchanged, so the different ciphertext can come only from the prefix.
  EXPECT_NE(*ChunkCipher(crypto::key_view(k.key), other_prefix).seal(0, false, to_bytes("same")), sealed);
  EXPECT_FALSE(ChunkCipher(crypto::key_view(k.key), other_prefix).open(0, false, sealed).ok());
  EXPECT_FALSE(ChunkCipher(crypto::key_view(other_key), k.prefix).open(0, false, sealed).ok());
  auto random = chunk_cipher_new_random(crypto::key_view(k.key));
  ASSERT_TRUE(random.ok());
  EXPECT_NE(random->nonce_prefix(), k.prefix);
}

// Python's AES-GCM, given the nonce and associated data the format defines, agrees byte for byte.
TEST(ChunkCipher, AgreesWithPythonCryptography) {
  const std::string python = "/usr/bin/python3";
  if (test::run_command(python + " -c 'import cryptography.hazmat.primitives.ciphers.aead' 2>/dev/null").exit_code != 0)
    GTEST_SKIP() << "python3-cryptography not installed";
  const CipherKeys k;
  // seq 0x0102030405060708 exercises every byte of the XOR into the prefix.
  const std::uint64_t seq = 0x0102030405060708ULL;
  const Bytes plain = to_bytes("a chunk of a file, sealed on its own");
  ChunkCipher ours(crypto::key_view(k.key), k.prefix, seq);
  const Bytes sealed = *ours.seal(seq, true, plain);

  test::TempDir dir;
  // The script XORs the big-endian number into the last 8 prefix bytes: 05 06 07 08 09 0a 0b 0c
  // with 01 to 08 gives 04 04 04 0c 0c 0c 0c 04. The associated data is the number plus a byte of
  // 1 for the last chunk. The reply seals the text reversed, so it cannot be our own ciphertext
  // handed back.
  test::write_file(dir / "peer.py", R"(import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, prefix, sealed, plain = (bytes.fromhex(a) for a in sys.argv[1:5])
seq = int(sys.argv[5])
nonce = prefix[:4] + bytes(a ^ b for a, b in zip(prefix[4:], seq.to_bytes(8, "big")))
aad = seq.to_bytes(8, "big") + bytes([1])
assert AESGCM(key).decrypt(nonce, sealed, aad) == plain
print(AESGCM(key).encrypt(nonce, plain[::-1], aad).hex())
)");
  const auto r = test::run_command(python + " " + (dir / "peer.py").string() + " " + hex_encode(k.key.view()) + " " +
                                   hex_encode(k.prefix) + " " + hex_encode(sealed) + " " + hex_encode(plain) + " " +
                                   std::to_string(seq));
  ASSERT_EQ(r.exit_code, 0);
  // A fresh cipher is needed because sealing the last chunk closed `ours`.
  ChunkCipher in(crypto::key_view(k.key), k.prefix, seq);
  // Drops the newline that print adds.
  auto theirs = in.open(seq, true, test::unhex(r.out.substr(0, r.out.size() - 1)));
  ASSERT_TRUE(theirs.ok());
  EXPECT_EQ(*theirs, Bytes(plain.rbegin(), plain.rend()));
}

}  // namespace
}  // namespace kst::filesend
