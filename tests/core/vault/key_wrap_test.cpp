/*
 * Covers the ways to a vault key: deriving it from a passphrase, wrapping it to a device's public
 * key, and finding and opening a device's own entry in the vault. Derivation is compared with the
 * argon2 command-line tool, which must be installed for that test to pass. The rest checks round
 * trips and pins the error code of each refusal, since callers can tell a wrong key, damaged data
 * and a missing entry apart only by that code.
 */
#include "core/vault/key_wrap.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/base/encoding.hpp"
#include "core/crypto/check_value.hpp"
#include "core/crypto/derive_key.hpp"
#include "tests/core/vault/vault_fixtures.hpp"

namespace kst::vault {
namespace {

using test::make_device;
using test::TestDevice;

using test::key_of;

// Runs a command through the shell and returns its output without trailing newlines and spaces.
// The caller must quote its arguments. A tool that is missing or fails gives a nonzero exit
// status, which pclose reports and the test records as a failure.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  char buf[256];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(VaultDeriveKey, MatchesTheReferenceToolForTheRecoveryParameters) {
  const std::string pass = "correct horse battery";
  // Argon2 requires a salt of at least 8 bytes; this one has 16 and is printable, so it can be
  // passed on the command line.
  const std::string salt = "0123456789abcdef";
  // argon2 takes the memory as a power of two: 2^16 KiB.
  const std::string expected = run("printf '%s' '" + pass + "' | argon2 " + salt + " -id -t 3 -m 16 -p 4 -l 32 -r");
  // 32 bytes as hex. This stops the test early when the tool printed nothing usable.
  ASSERT_EQ(expected.size(), 64u);
  auto key = vault_derive_key(as_bytes(pass), as_bytes(salt), kRecoveryKdfParams);
  ASSERT_TRUE(key.ok()) << key.error().to_string();
  EXPECT_EQ(hex_encode(key->view()), expected);
}

TEST(VaultDeriveKey, FloorAndCeiling) {
  const std::string salt = "0123456789abcdef";
  struct Case {
    KdfParams p;
    CoreErrorCode want;
  };
  // The floor is 19456 KiB, 2 passes and 1 lane. Each of the first three rows goes below it in one
  // value only, so every limit is tested on its own. Values that are too large get a different
  // code, Kdf.
  const Case cases[] = {
      {{19455, 3, 1}, CoreErrorCode::WeakKdfParams}, {{19456, 1, 1}, CoreErrorCode::WeakKdfParams},
      {{19456, 2, 0}, CoreErrorCode::WeakKdfParams}, {{0, 0, 0}, CoreErrorCode::WeakKdfParams},
      {{19456, 2, 4096}, CoreErrorCode::Kdf},        // above the floor, below Argon2's 8 KiB a lane
      {{UINT32_MAX, 3, 4}, CoreErrorCode::Kdf},      // 4 TiB from a file: refused, never allocated
      {{65536, UINT32_MAX, 4}, CoreErrorCode::Kdf},  // endless passes
      {{65536, 3, 1u << 20}, CoreErrorCode::Kdf},    // a million lanes
  };
  for (const Case& c : cases) {
    auto r = vault_derive_key(as_bytes("passphrase"), as_bytes(salt), c.p);
    ASSERT_FALSE(r.ok()) << c.p.m_cost << "/" << c.p.t_cost << "/" << c.p.parallelism;
    EXPECT_EQ(test::core_failure(r.error()).code, c.want) << r.error().to_string();
  }
  // The floor itself is allowed.
  EXPECT_TRUE(vault_derive_key(as_bytes("passphrase"), as_bytes(salt), {19456, 2, 1}).ok());
}

TEST(VaultKeyWrap, RoundTripAndEveryRefusal) {
  const TestDevice a = make_device();
  const TestDevice b = make_device();
  const VaultKey key = key_of(0x5a);
  auto wrap = vault_key_wrap_to_device(key, a.pub);
  ASSERT_TRUE(wrap.ok()) << wrap.error().to_string();
  // The 32-byte key plus 48 bytes of overhead. In base64, 80 bytes need 27 groups of 4 characters,
  // which gives 108.
  ASSERT_EQ(wrap->size(), 80u);
  EXPECT_EQ(base64_encode(*wrap).size(), 108u);

  auto opened = vault_key_unwrap(*wrap, a.secret.view());
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(*opened == key);
  // A fresh ephemeral key every time.
  EXPECT_NE(*vault_key_wrap_to_device(key, a.pub), *wrap);

  // Anything wrong with the wrap, be it the recipient, the length or a changed bit, gives Decrypt.
  // MalformedKey is kept for a device key that is not 32 bytes long.
  EXPECT_CORE_ERROR(vault_key_unwrap(*wrap, b.secret.view()), Decrypt);
  EXPECT_CORE_ERROR(vault_key_unwrap(ByteView(*wrap).first(79), a.secret.view()), Decrypt);
  Bytes longer = *wrap;
  longer.push_back(0);
  EXPECT_CORE_ERROR(vault_key_unwrap(longer, a.secret.view()), Decrypt);
  // These bits lie in bytes 0, 37 and 79: the first, one in the middle and the last.
  for (std::size_t bit : {0u, 300u, 639u}) {
    Bytes flipped = *wrap;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_CORE_ERROR(vault_key_unwrap(flipped, a.secret.view()), Decrypt);
  }
  EXPECT_CORE_ERROR(vault_key_unwrap(*wrap, a.secret.view().first(31)), MalformedKey);
  EXPECT_CORE_ERROR(vault_key_wrap_to_device(key, ByteView(a.pub).first(31)), MalformedKey);
}

TEST(VaultId, DerivedFromTheKeyAlone) {
  const VaultKey key = key_of(0x11);
  const std::string id = vault_id_derive(key);
  EXPECT_EQ(id, vault_id_derive(key_of(0x11)));
  EXPECT_NE(id, vault_id_derive(key_of(0x12)));
  ASSERT_EQ(id.size(), 36u);
  // Repeats the derivation by hand: the first 16 bytes of the derived key become 32 hex digits,
  // cut 8-4-4-4-12. With four hyphens that makes 36 characters. Changing the label or the cut
  // would give existing vaults another id.
  const crypto::Key32 okm = crypto::crypto_derive_key(crypto::key_view(key), "kestralon/v3/vault-id");
  std::string hex = hex_encode(okm.view().first(16));
  EXPECT_EQ(id, hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
                    hex.substr(20, 12));
}

TEST(VaultUnlock, VersionTwoPassphrase) {
  VaultFile v;
  v.vault_id = "legacy";
  v.salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  v.m_cost = 19456;
  v.t_cost = 2;
  v.parallelism = 1;
  auto key = vault_derive_key(as_bytes("open sesame"), v.salt, {v.m_cost, v.t_cost, v.parallelism});
  ASSERT_TRUE(key.ok());
  // The stored check value is what lets the unlock tell a wrong passphrase from the right one, as
  // derivation itself succeeds for both.
  v.check_value = crypto::crypto_check_value(crypto::key_view(*key));

  auto unlocked = vault_unlock_with_passphrase(v, as_bytes("open sesame"));
  ASSERT_TRUE(unlocked.ok()) << unlocked.error().to_string();
  EXPECT_TRUE(*unlocked == *key);
  // The passphrase is used exactly as typed, so a trailing space makes it a different one.
  EXPECT_CORE_ERROR(vault_unlock_with_passphrase(v, as_bytes("open sesame ")), WrongPassphrase);
  // The version is refused even though the passphrase is right.
  v.v = 3;
  EXPECT_CORE_ERROR(vault_unlock_with_passphrase(v, as_bytes("open sesame")), UnsupportedVersion);
}

// The vault starts without trusted devices, so each test lists exactly the entries it needs.
class DeviceEntry : public ::testing::Test {
 protected:
  TestDevice me = make_device();
  TestDevice other = make_device();
  VaultKey key = key_of(0x42);
  VaultFileV3 vault;

  // Takes the key as an argument, so an entry can also hold a key other than the vault's.
  std::string wrap_for(const TestDevice& d, const VaultKey& k) {
    return base64_encode(*vault_key_wrap_to_device(k, d.pub));
  }
};

TEST_F(DeviceEntry, LookupIsByExactTextAndFirstEntryOnly) {
  vault.trusted_devices.push_back({other.pub_text, "other", wrap_for(other, key)});
  EXPECT_CORE_ERROR(vault_unwrap_key_for_device(vault, me.secret, me.pub), NotTrustedDevice);
  // The try form treats a missing entry as a normal, empty result, where the plain form returns
  // NotTrustedDevice.
  auto none = vault_try_unwrap_key_for_device(vault, me.secret, me.pub);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  // The same key with its padding dropped is not this device's entry.
  std::string unpadded = me.pub_text.substr(0, 43);
  vault.trusted_devices.push_back({unpadded, "me?", wrap_for(me, key)});
  EXPECT_CORE_ERROR(vault_unwrap_key_for_device(vault, me.secret, me.pub), NotTrustedDevice);

  // The first entry is used even when it fails and a later one would open.
  vault.trusted_devices.push_back({me.pub_text, "me", wrap_for(other, key)});
  vault.trusted_devices.push_back({me.pub_text, "me", wrap_for(me, key)});
  EXPECT_CORE_ERROR(vault_unwrap_key_for_device(vault, me.secret, me.pub), Decrypt);
  // Text that is not base64 gives MalformedKey, which keeps a damaged entry distinct from one that
  // does not decrypt.
  vault.trusted_devices[2].wrap = "not base64!";
  EXPECT_CORE_ERROR(vault_unwrap_key_for_device(vault, me.secret, me.pub), MalformedKey);
}

TEST_F(DeviceEntry, KeyMatchesByCheckValue) {
  vault.trusted_devices.push_back({me.pub_text, "me", wrap_for(me, key)});
  EXPECT_TRUE(vault_key_matches(vault, key, me.secret, me.pub).ok());
  // The device's entry still opens, but it holds a different key from the one passed in.
  EXPECT_CORE_ERROR(vault_key_matches(vault, key_of(0x43), me.secret, me.pub), AuthFailed);
  // The right key is not enough: the device must also be listed.
  EXPECT_CORE_ERROR(vault_key_matches(vault, key, other.secret, other.pub), NotTrustedDevice);
  vault.v = 2;
  auto r = vault_key_matches(vault, key, me.secret, me.pub);
  EXPECT_CORE_ERROR(r, IncompatibleVaultVersion);
  // The error carries the version that was found.
  EXPECT_EQ(test::core_failure(r.error()).num, 2u);
}

}  // namespace
}  // namespace kst::vault
