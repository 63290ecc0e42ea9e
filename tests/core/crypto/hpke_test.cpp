/*
 * Tests HPKE with X25519, HKDF-SHA256 and AES-256-GCM, in base mode and in auth mode, where the
 * sender's static key takes part. Sealing returns enc, the ephemeral public key, next to the
 * ciphertext, and the recipient needs both to open. The vector tests use sealing functions with a
 * given seed; the remaining tests use hpke_seal_base, whose result differs from call to call.
 */
#include "core/crypto/hpke.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/crypto/crypto_error.hpp"
#include "tests/support/vectors.hpp"

namespace kst::crypto {
namespace {

using test::unhex;

Bytes hpke_bytes(ByteView v) { return {v.begin(), v.end()}; }

// The published exchanges of this suite in base mode: the key pairs derived from their seeds, the
// first message sealed with the sender's seed, and opened by the recipient.
TEST(Hpke, PublishedVectorsOfTheSuite) {
  KST_NEED_VECTORS(test::kHpkeVectors);
  std::ifstream in(test::kHpkeVectors);
  const auto all = nlohmann::json::parse(in);
  std::size_t checked = 0;
  for (const auto& v : all) {
    // The file mixes many suites and modes; this keeps mode 0, base, for the one suite tested
    // here.
    if (v["mode"] != 0 || v["kem_id"] != 0x20 || v["kdf_id"] != 1 || v["aead_id"] != 2) continue;
    const auto hex = [&](const char* name) { return unhex(v.at(name).get<std::string>()); };
    const X25519KeyPair recipient = hpke_derive_key_pair(hex("ikmR"));
    ASSERT_EQ(hpke_bytes(recipient.secret.view()), hex("skRm"));
    ASSERT_EQ(hpke_bytes(recipient.public_key), hex("pkRm"));
    const X25519KeyPair sender = hpke_derive_key_pair(hex("ikmE"));
    ASSERT_EQ(hpke_bytes(sender.public_key), hex("pkEm"));

    // This file names the message fields "plaintext" and "ciphertext"; later ones "pt" and "ct".
    const auto& first = v.at("encryptions").at(0);
    const auto field = [&](const char* longer, const char* shorter) {
      return unhex(first.at(first.contains(longer) ? longer : shorter).get<std::string>());
    };
    const Bytes pt = field("plaintext", "pt"), aad = field("aad", "aad"), ct = field("ciphertext", "ct");
    // The ephemeral key comes from ikmE, which makes enc and ciphertext reproducible. With a
    // random ephemeral key neither could be compared with the file.
    auto sealed = hpke_seal_base_with_ikm_for_tests(hex("ikmE"), recipient.public_key, hex("info"), aad, pt);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(hpke_bytes(sealed->enc), hex("enc"));
    EXPECT_EQ(sealed->ciphertext, ct);

    auto opened = hpke_open_base(hex("enc"), key_view(recipient.secret), hex("info"), aad, ct);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, pt);
    ++checked;
  }
  // Fails when the filter let nothing through, as the loop alone would then pass without testing
  // anything.
  EXPECT_GT(checked, 0u) << "no base-mode vectors of DHKEM(X25519)/HKDF-SHA256/AES-256-GCM in the file";
}

// The published auth-mode exchange of the suite: sealed under the sender's static key, it opens
// only with that sender's public key.
TEST(Hpke, PublishedAuthModeVectors) {
  KST_NEED_VECTORS(test::kHpkeVectors);
  std::ifstream in(test::kHpkeVectors);
  const auto all = nlohmann::json::parse(in);
  std::size_t checked = 0;
  for (const auto& v : all) {
    // Mode 2 is auth mode; the suite numbers are the same as in the base-mode test.
    if (v["mode"] != 2 || v["kem_id"] != 0x20 || v["kdf_id"] != 1 || v["aead_id"] != 2) continue;
    const auto hex = [&](const char* name) { return unhex(v.at(name).get<std::string>()); };
    const X25519KeyPair recipient = hpke_derive_key_pair(hex("ikmR"));
    // The sender's static pair comes from ikmS and is separate from the ephemeral pair, which is
    // derived from ikmE during sealing.
    const X25519KeyPair sender = hpke_derive_key_pair(hex("ikmS"));
    ASSERT_EQ(hpke_bytes(sender.public_key), hex("pkSm"));
    const auto& first = v.at("encryptions").at(0);
    const auto field = [&](const char* name) { return unhex(first.at(name).get<std::string>()); };
    const Bytes pt = field("plaintext"), aad = field("aad"), ct = field("ciphertext");
    auto sealed = hpke_seal_auth_with_ikm_for_tests(hex("ikmE"), recipient.public_key, key_view(sender.secret),
                                                    hex("info"), aad, pt);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(hpke_bytes(sealed->enc), hex("enc"));
    EXPECT_EQ(sealed->ciphertext, ct);
    // The recipient supplies the sender's public key, so a successful open also shows who sealed
    // the message.
    auto opened = hpke_open_auth(hex("enc"), key_view(recipient.secret), sender.public_key, hex("info"), aad, ct);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, pt);
    // Another sender key, or the same message opened in base mode, does not open.
    EXPECT_FALSE(
        hpke_open_auth(hex("enc"), key_view(recipient.secret), recipient.public_key, hex("info"), aad, ct).ok());
    // The mode goes into the HPKE key schedule, and base mode leaves out the exchange with the
    // sender's key, so this call arrives at a different key.
    EXPECT_FALSE(hpke_open_base(hex("enc"), key_view(recipient.secret), hex("info"), aad, ct).ok());
    ++checked;
  }
  EXPECT_GT(checked, 0u) << "no auth-mode vectors of DHKEM(X25519)/HKDF-SHA256/AES-256-GCM in the file";
}

TEST(Hpke, WrapsAKeyForOneRecipientOnly) {
  auto alice = x25519_generate(), bob = x25519_generate();
  ASSERT_TRUE(alice.ok() && bob.ok());
  const Bytes info = to_bytes("kestralon/v3/vault-key-wrap"), key(32, 0x42);
  auto wrap = hpke_seal_base(alice->public_key, info, {}, key);
  ASSERT_TRUE(wrap.ok());
  // The 32-byte key plus the 16-byte GCM tag.
  EXPECT_EQ(wrap->ciphertext.size(), 48u);
  auto again = hpke_seal_base(alice->public_key, info, {}, key);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(wrap->enc, again->enc);  // a fresh ephemeral key every time

  auto opened = hpke_open_base(wrap->enc, key_view(alice->secret), info, {}, wrap->ciphertext);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, key);

  Bytes flipped = wrap->ciphertext;
  // Index 40 lies in the tag, which takes up bytes 32 to 47; the wrapped key itself is unchanged.
  flipped[40] ^= 0x04;
  Bytes32 other_enc = wrap->enc;
  other_enc[0] ^= 1;
  // All six opens run while the array is initialised, and the loop below only inspects the stored
  // results.
  const struct {
    const char* what;
    Result<Bytes> result;
  } failures[] = {
      {"other recipient", hpke_open_base(wrap->enc, key_view(bob->secret), info, {}, wrap->ciphertext)},
      {"other info", hpke_open_base(wrap->enc, key_view(alice->secret), to_bytes("x"), {}, wrap->ciphertext)},
      {"flipped bit", hpke_open_base(wrap->enc, key_view(alice->secret), info, {}, flipped)},
      {"other enc", hpke_open_base(other_enc, key_view(alice->secret), info, {}, wrap->ciphertext)},
      {"short enc", hpke_open_base(ByteView(wrap->enc).first(31), key_view(alice->secret), info, {}, wrap->ciphertext)},
      {"zero enc", hpke_open_base(Bytes(32, 0), key_view(alice->secret), info, {}, wrap->ciphertext)},
  };
  for (const auto& f : failures) {
    ASSERT_FALSE(f.result.ok()) << f.what;
    // An enc of the wrong length gives the same text as a wrong key, so the message does not
    // reveal which input was at fault.
    EXPECT_EQ(f.result.error().message(), "decryption failed (wrong key or tampered data)") << f.what;
  }
}

TEST(Hpke, RefusesARecipientKeyThatIsNotAPoint) {
  // Two keys have the wrong length. The third has the right 32 bytes, so a length check alone
  // would not refuse it.
  for (const Bytes& bad : {Bytes(31, 9), Bytes(33, 9), Bytes(32, 0)}) {
    auto r = hpke_seal_base(bad, {}, {}, Bytes(32, 1));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "malformed key: recipient public key is not a valid X25519 point");
  }
}

}  // namespace
}  // namespace kst::crypto
