/*
 * Checks that a passphrase brings back the vault key from either kind of recovery record. The
 * legacy record seals the key straight under a key derived from the passphrase; version two goes
 * in two steps, the passphrase opening secret_wrap and the secret inside opening key_wrap, and it
 * decides whenever both are present. Tables of spoilt records fix which error each kind of damage
 * gives. The last test runs /usr/bin/python3 to compute the MAC over the recovery public key a
 * second way.
 */
#include "core/vault/recovery.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/base/encoding.hpp"
#include "core/crypto/aead.hpp"
#include "core/vault/key_wrap.hpp"
#include "tests/core/vault/vault_fixtures.hpp"

namespace kst::vault {
namespace {

using test::key_of;

// Has an id but no devices, which is enough because recovery uses no device secret.
VaultFileV3 bare_vault() {
  VaultFileV3 v;
  v.vault_id = "6a1f7c52-0d3e-4b8a-9c61-2e5d4f3a1b0c";
  return v;
}

// A legacy wrap made the way older builds made it, with cheap costs.
RecoveryWrap legacy_wrap(const VaultKey& key, const std::string& passphrase, std::size_t key_len = 32) {
  // key_len below 32 seals only the start of the key. With 31 the wrap still opens correctly, and
  // only the length of what comes out is wrong.
  RecoveryWrap w;
  w.salt = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  // Cheap but still acceptable to the reader: the table further down shows that 1024 is refused as
  // too weak.
  w.m_cost = 19456;
  w.t_cost = 2;
  w.parallelism = 1;
  auto k_r = vault_derive_key(as_bytes(passphrase), w.salt, {w.m_cost, w.t_cost, w.parallelism});
  const crypto::Nonce24 nonce{3};
  // The label is bound in as associated data, so the reader has to use exactly the same bytes or
  // the wrap will not open.
  Bytes sealed = crypto::crypto_aead_seal(crypto::key_view(*k_r), nonce, as_bytes("kestralon/v3/recovery"),
                                          key.view().first(key_len));
  // The nonce goes in front, where the reader takes it from. A full wrap is 24 bytes of nonce, 32
  // of key and 16 of tag, 72 in all, which makes 96 characters of base64.
  Bytes raw(nonce.begin(), nonce.end());
  raw.insert(raw.end(), sealed.begin(), sealed.end());
  w.wrap = base64_encode(raw);
  return w;
}

TEST(RecoveryPassphrase, LengthIsCountedInBytes) {
  const VaultKey key = key_of(1);
  VaultFileV3 v = bare_vault();
  // Seven bytes, one short of the minimum. The refusal leaves the vault without a record.
  EXPECT_CORE_ERROR(vault_set_recovery_passphrase_core(v, key, as_bytes("1234567")), WeakPassphrase);
  EXPECT_FALSE(v.recovery_v2);
  // Four letters of two UTF-8 bytes each make 8 bytes, which is enough although there are only
  // four characters.
  ASSERT_TRUE(vault_set_recovery_passphrase_core(v, key, as_bytes("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")).ok());
  const RecoveryWrapV2& rec = *v.recovery_v2;
  EXPECT_EQ(rec.m_cost, 65536u);
  EXPECT_EQ(rec.t_cost, 3u);
  EXPECT_EQ(rec.parallelism, 4u);
  // Base64 lengths: 96 characters are 72 bytes (nonce, 32-byte secret, tag), 44 are 32 bytes with
  // one padding sign, and 108 are 80 bytes with one padding sign.
  EXPECT_EQ(rec.secret_wrap.size(), 96u);
  EXPECT_EQ(rec.recovery_pub.size(), 44u);
  EXPECT_EQ(rec.key_wrap.size(), 108u);
  EXPECT_EQ(rec.pub_mac.size(), 44u);
}

TEST(RecoveryPassphrase, SetRecoverAndReplace) {
  const VaultKey key = key_of(2);
  VaultFileV3 v = bare_vault();
  // Planted with a passphrase of its own so that the setter has an old record to remove.
  v.recovery = legacy_wrap(key, "the legacy one");
  ASSERT_TRUE(vault_set_recovery_passphrase_core(v, key, as_bytes("first passphrase")).ok());
  EXPECT_FALSE(v.recovery);  // the legacy wrap goes
  // Setting a passphrase wraps the current key and does not rotate it.
  EXPECT_EQ(v.key_epoch, 0u);
  // A copy, because the second call replaces the record inside `v`.
  const RecoveryWrapV2 first = *v.recovery_v2;

  auto got = vault_recover_with_passphrase(v, as_bytes("first passphrase"));
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_TRUE(*got == key);
  EXPECT_CORE_ERROR(vault_recover_with_passphrase(v, as_bytes("first passphrasE")), WrongPassphrase);

  // recovery_pub plays no part in recovery.
  VaultFileV3 other_pub = v;
  // The public key serves to seal a new vault key to the record; opening needs only the
  // passphrase, secret_wrap and key_wrap, so a foreign one does no harm here.
  other_pub.recovery_v2->recovery_pub = test::make_device().pub_text;
  EXPECT_TRUE(vault_recover_with_passphrase(other_pub, as_bytes("first passphrase")).ok());

  ASSERT_TRUE(vault_set_recovery_passphrase_core(v, key, as_bytes("second passphrase")).ok());
  const RecoveryWrapV2& second = *v.recovery_v2;
  // Every part is made anew, even though the vault key stays the same, and the first passphrase
  // opens nothing in the new record.
  EXPECT_NE(second.salt, first.salt);
  EXPECT_NE(second.secret_wrap, first.secret_wrap);
  EXPECT_NE(second.recovery_pub, first.recovery_pub);
  EXPECT_NE(second.key_wrap, first.key_wrap);
  EXPECT_NE(second.pub_mac, first.pub_mac);
  EXPECT_CORE_ERROR(vault_recover_with_passphrase(v, as_bytes("first passphrase")), WrongPassphrase);
  EXPECT_TRUE(vault_recover_with_passphrase(v, as_bytes("second passphrase")).ok());
}

TEST(RecoveryPassphrase, LegacyWrapAndCorruptRecords) {
  const VaultKey key = key_of(3);
  VaultFileV3 v = bare_vault();
  // Neither kind of record is present, which is told apart from a wrong passphrase.
  EXPECT_CORE_ERROR(vault_recover_with_passphrase(v, as_bytes("anything at all")), NoRecovery);

  v.recovery = legacy_wrap(key, "legacy pass");
  auto got = vault_recover_with_passphrase(v, as_bytes("legacy pass"));
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_TRUE(*got == key);
  // Asks the legacy path directly; the passphrase differs only in the case of its last letter.
  EXPECT_CORE_ERROR(vault_recover_legacy(v, as_bytes("legacy pasS")), WrongPassphrase);

  struct Case {
    std::function<void(VaultFileV3&)> spoil;
    CoreErrorCode want;
    const char* text;
  };
  // Each row damages one thing. 23 bytes are one short of the 24-byte nonce. The 31-byte key
  // decrypts properly, so its length can be judged only afterwards. A memory cost that is too low
  // is refused as weak, while one beyond what the derivation can handle comes back as a Kdf error.
  // An empty text means that only the code is compared.
  const Case cases[] = {
      {[](VaultFileV3& x) { x.recovery->wrap = "@@"; }, CoreErrorCode::MalformedKey,
       "recovery wrap is not valid base64"},
      {[](VaultFileV3& x) { x.recovery->wrap = base64_encode(Bytes(23, 0)); }, CoreErrorCode::MalformedKey,
       "recovery wrap is too short to contain a nonce"},
      {[&](VaultFileV3& x) { x.recovery = legacy_wrap(key, "legacy pass", 31); }, CoreErrorCode::MalformedKey,
       "recovered key has the wrong length"},
      {[](VaultFileV3& x) { x.recovery->m_cost = 1024; }, CoreErrorCode::WeakKdfParams, ""},
      {[](VaultFileV3& x) { x.recovery->m_cost = UINT32_MAX; }, CoreErrorCode::Kdf, ""},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so that damage does not add up.
    VaultFileV3 spoilt = v;
    c.spoil(spoilt);
    auto r = vault_recover_with_passphrase(spoilt, as_bytes("legacy pass"));
    ASSERT_FALSE(r.ok());
    const CoreError e = test::core_failure(r.error());
    EXPECT_EQ(e.code, c.want);
    if (*c.text != '\0') {
      EXPECT_EQ(e.text, c.text);
    }
  }
}

TEST(RecoveryPassphrase, CorruptVersionTwoRecords) {
  const VaultKey key = key_of(4);
  VaultFileV3 v = bare_vault();
  ASSERT_TRUE(vault_set_recovery_passphrase_core(v, key, as_bytes("passphrase!")).ok());
  // It has the same passphrase on purpose: falling back to it would succeed, and the ASSERT_FALSE
  // below would notice.
  v.recovery = legacy_wrap(key, "passphrase!");  // present but never used while recovery_v2 is
  struct Case {
    std::function<void(RecoveryWrapV2&)> spoil;
    CoreErrorCode want;
    const char* text;
  };
  // The 20-byte secret wrap cannot hold its nonce, while the 80-byte key wrap has the right length
  // and so gets as far as decryption before it fails.
  const Case cases[] = {
      {[](RecoveryWrapV2& r) { r.secret_wrap = "!"; }, CoreErrorCode::MalformedKey,
       "recovery secret wrap is not valid base64"},
      {[](RecoveryWrapV2& r) { r.secret_wrap = base64_encode(Bytes(20, 1)); }, CoreErrorCode::MalformedKey,
       "recovery secret wrap is too short to contain a nonce"},
      {[](RecoveryWrapV2& r) { r.key_wrap = "!"; }, CoreErrorCode::MalformedKey,
       "recovery key wrap is not valid base64"},
      {[](RecoveryWrapV2& r) { r.key_wrap = base64_encode(Bytes(80, 1)); }, CoreErrorCode::Decrypt, ""},
      {[](RecoveryWrapV2& r) { r.t_cost = 1; }, CoreErrorCode::WeakKdfParams, ""},
      {[](RecoveryWrapV2& r) { r.parallelism = 4096; }, CoreErrorCode::Kdf, ""},
  };
  for (const Case& c : cases) {
    VaultFileV3 spoilt = v;
    c.spoil(*spoilt.recovery_v2);
    auto r = vault_recover_with_passphrase(spoilt, as_bytes("passphrase!"));
    ASSERT_FALSE(r.ok());
    const CoreError e = test::core_failure(r.error());
    EXPECT_EQ(e.code, c.want) << r.error().to_string();
    if (*c.text != '\0') {
      EXPECT_EQ(e.text, c.text);
    }
  }
}

TEST(RecoveryPassphrase, PubMacMatchesAnIndependentHmac) {
  const VaultKey key = key_of(5);
  const PublicKey pub = test::make_device().pub;
  const std::string id = "6a1f7c52-0d3e-4b8a-9c61-2e5d4f3a1b0c";
  const RecoveryMac mac = vault_recovery_pub_mac(key, id, pub);
  // Python: subkey = HMAC(key, label || 0x01) (HKDF-Expand to 32 bytes), then HMAC over id || pub.
  const std::string cmd =
      "/usr/bin/python3 -c 'import hmac,hashlib,sys; k=bytes.fromhex(sys.argv[1]); "
      "s=hmac.new(k,b\"kestralon/v3/recovery-pub\\x01\",hashlib.sha256).digest(); "
      "print(hmac.new(s,sys.argv[2].encode()+bytes.fromhex(sys.argv[3]),hashlib.sha256).hexdigest())' " +
      hex_encode(key.view()) + " " + id + " " + hex_encode(pub);
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[128];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // A status other than 0 means that Python did not run or failed, which would otherwise look like
  // a wrong MAC.
  ASSERT_EQ(pclose(p), 0);
  // print ends its line with a newline, so one is added to the expected side.
  EXPECT_EQ(out, hex_encode(mac) + "\n");
}

}  // namespace
}  // namespace kst::vault
