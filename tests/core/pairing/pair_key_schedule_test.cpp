/*
 * Pins the exact bytes that both sides must derive alike: the transcript for each protocol
 * version, the four keys drawn from it, and the payload that carries the vault key. The transcript
 * is a run of length-prefixed pieces, and the key schedule takes it together with the shared
 * secret. A changed label, order or length therefore gives other keys, and two builds would no
 * longer pair.
 */
#include "core/pairing/pair_key_schedule.hpp"

#include <gtest/gtest.h>

#include "core/crypto/hkdf.hpp"
#include "core/error/core_error.hpp"

namespace kst::pairing {
namespace {

// Each binary piece is filled with its own byte value, so a single byte in the transcript tells
// which piece sits there.
struct Pieces {
  Bytes id_a = Bytes(32, 1), id_b = Bytes(32, 2), nonce_a = Bytes(16, 3), nonce_b = Bytes(16, 4);
  Bytes msg_a = Bytes(33, 5), msg_b = Bytes(33, 6);
  Bytes request = Bytes(32, 9);
  TranscriptParts parts(std::uint32_t v) const {
    return {v, id_a, id_b, nonce_a, nonce_b, msg_a, msg_b, "0a1b2c3d", "9f8e7d6c", "Desk", "Laptop", request};
  }
};

// Builds the expected form of one piece, a four-byte big-endian length and then the bytes. Just
// the lowest length byte is set, so it holds for texts under 256 bytes.
Bytes piece(std::string_view s) {
  Bytes out = {0, 0, 0, static_cast<std::uint8_t>(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

TEST(PairKeySchedule, TranscriptLayoutByVersion) {
  const Pieces p;
  const Bytes v3 = pair_transcript(p.parts(3));
  // 28 for the label, 2 × 36 for the ids, 2 × 20 for the nonces and 2 × 37 for the messages make
  // 214. The mesh ids, names and request digest passed in leave no trace at version 3.
  ASSERT_EQ(v3.size(), 214u);
  EXPECT_EQ(Bytes(v3.begin(), v3.begin() + 28), piece("kestralon/pair/v3/spake2"));
  EXPECT_EQ(Bytes(v3.begin() + 28, v3.begin() + 32), (Bytes{0, 0, 0, 32}));
  EXPECT_EQ(v3[32], 1);
  EXPECT_EQ(v3.back(), 6);  // the joiner's message closes it

  for (std::uint32_t v : {4u, 5u, 6u}) {
    const Bytes t = pair_transcript(p.parts(v));
    // Two mesh ids of 4 + 8 bytes add 24 to the 214. Versions 4 to 6 all carry the v4 label.
    ASSERT_EQ(t.size(), 238u) << v;
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 28), piece("kestralon/pair/v4/spake2"));
    EXPECT_EQ(Bytes(t.end() - 24, t.end()), [] {
      Bytes ids = piece("0a1b2c3d");
      const Bytes b = piece("9f8e7d6c");
      ids.insert(ids.end(), b.begin(), b.end());
      return ids;
    }());
  }

  // Version 7 adds both names after the mesh ids, under its own label.
  const Bytes v7 = pair_transcript(p.parts(7));
  ASSERT_EQ(v7.size(), 238u + 4 + 4 + 4 + 6);
  EXPECT_EQ(Bytes(v7.begin(), v7.begin() + 28), piece("kestralon/pair/v7/spake2"));
  Bytes names = piece("Desk");
  const Bytes laptop = piece("Laptop");
  names.insert(names.end(), laptop.begin(), laptop.end());
  EXPECT_EQ(Bytes(v7.end() - 18, v7.end()), names);
  const Bytes v6 = pair_transcript(p.parts(6));
  // Skips the 28-byte label, the one part before the names that differs between 6 and 7.
  EXPECT_EQ(Bytes(v7.begin() + 28, v7.begin() + 238), Bytes(v6.begin() + 28, v6.end())) << "then the same pieces";

  // Version 9 closes with the join request's digest (an empty piece when there was none); below it
  // the request counts for nothing.
  const Bytes v8 = pair_transcript(p.parts(8));
  EXPECT_EQ(Bytes(v8.begin() + 28, v8.end()), Bytes(v7.begin() + 28, v7.end()));
  const Bytes v9 = pair_transcript(p.parts(9));
  ASSERT_EQ(v9.size(), v8.size() + 4 + 32);
  EXPECT_EQ(Bytes(v9.begin(), v9.begin() + 28), piece("kestralon/pair/v9/spake2"));
  EXPECT_EQ(Bytes(v9.end() - 36, v9.end() - 32), (Bytes{0, 0, 0, 32}));
  EXPECT_EQ(Bytes(v9.end() - 32, v9.end()), p.request);
  // Without a request the piece stays as four zero length bytes, so the layout is still
  // unambiguous.
  TranscriptParts none = p.parts(9);
  none.request = {};
  const Bytes v9_none = pair_transcript(none);
  ASSERT_EQ(v9_none.size(), v8.size() + 4);
  EXPECT_EQ(Bytes(v9_none.end() - 4, v9_none.end()), (Bytes{0, 0, 0, 0}));
}

TEST(PairKeySchedule, FourDistinctKeysFromTheExtractedTranscript) {
  const Pieces p;
  const Bytes t = pair_transcript(p.parts(6));
  crypto::Key32 shared;
  shared.bytes[0] = 9;
  auto keys = pair_key_schedule(shared, t);
  ASSERT_TRUE(keys.ok());
  // Recomputes the schedule by hand: one extract over transcript and shared secret, then one
  // expand per key with its own info text. Those texts keep their own version numbers whatever
  // version is spoken.
  const crypto::Key32 prk = crypto::hkdf_sha256_extract(t, shared.view());
  const std::pair<const crypto::Key32*, std::string_view> expected[] = {
      {&keys->confirm_a, "kst-pair-v3-confirm-a"},
      {&keys->confirm_b, "kst-pair-v3-confirm-b"},
      {&keys->vaultkey, "kst-pair-v3-vaultkey"},
      {&keys->adopt_ack, "kst-pair-v6-adopt-ack"},
  };
  for (const auto& [key, info] : expected) {
    crypto::Key32 want;
    ASSERT_TRUE(crypto::hkdf_sha256_expand(prk.view(), as_bytes(info), want.span()).ok());
    EXPECT_EQ(*key, want) << info;
  }
  EXPECT_FALSE(keys->confirm_a == keys->confirm_b);
  // Another transcript, other keys.
  auto other = pair_key_schedule(shared, pair_transcript(p.parts(5)));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->vaultkey, keys->vaultkey) << "versions 4 to 6 share one transcript form";
  auto v7 = pair_key_schedule(shared, pair_transcript(p.parts(7)));
  ASSERT_TRUE(v7.ok());
  EXPECT_FALSE(v7->vaultkey == keys->vaultkey);
}

TEST(PairKeySchedule, SealedPayloadLayout) {
  crypto::Key32 vault_key;
  vault_key.bytes[5] = 5;
  const SecretBytes payload = pair_sealed_payload("vault-1", crypto::key_view(vault_key));
  // Four length bytes, the seven-byte id and the 32-byte key, with no length before the key.
  ASSERT_EQ(payload.size(), 7u + 36);
  EXPECT_EQ(Bytes(payload.view().begin(), payload.view().begin() + 11),
            (Bytes{0, 0, 0, 7, 'v', 'a', 'u', 'l', 't', '-', '1'}));
  auto back = pair_sealed_payload_parse(payload.view());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->vault_id, "vault-1");
  EXPECT_EQ(back->vault_key, vault_key);

  const std::string id128(128, 'i');
  EXPECT_TRUE(pair_sealed_payload_parse(pair_sealed_payload(id128, crypto::key_view(vault_key)).view()).ok());
  // Each input breaks one rule. 47 bytes leave room for an 11-byte id while the prefix says 10;
  // the 40-byte one has a matching length but an id starting with 0xff, which is never valid
  // UTF-8; 129 is one over the longest id accepted above. All four give the same message.
  Bytes length_says_10(47, 0);
  length_says_10[3] = 10;
  Bytes not_utf8(40, 0);
  not_utf8[3] = 4;
  not_utf8[4] = 0xff;
  Bytes id129 = {0, 0, 0, 129};
  id129.resize(129 + 36, 'i');
  for (const Bytes& bad : {Bytes{0, 0, 0}, length_says_10, not_utf8, id129}) {
    auto r = pair_sealed_payload_parse(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "malformed key: malformed sealed pairing payload");
  }
}

}  // namespace
}  // namespace kst::pairing
