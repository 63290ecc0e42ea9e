/*
 * Rotates the key of a vault and checks what must change, what must stay and what can still be
 * opened. vault_rekey replaces the key in place, raises the epoch by one and seals the old key
 * into a history that only the new current key opens. The history is bound to the vault's epoch,
 * so key, epoch and history have to move together. Later tests follow the recovery passphrase
 * through a rotation: it is carried to the new key when its public key authenticates, and
 * otherwise removed and reported.
 */
#include "core/vault/key_history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/crypto/aead.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/recovery.hpp"
#include "tests/core/vault/vault_fixtures.hpp"

namespace kst::vault {
namespace {

using test::make_device;
using test::TestDevice;

// The sum is cut to a byte, so seeds 256 apart give the same key: seeds 0 and 256 both start at 0.
// Tell history entries apart by epoch, not by key.
VaultKey seeded_key(std::uint32_t seed) {
  VaultKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k.bytes[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return k;
}

// Every test starts with a fresh vault at epoch 0 that trusts devices a and b, with key as its
// current key.
class Rotation : public ::testing::Test {
 protected:
  TestDevice a = make_device();
  TestDevice b = make_device();
  VaultKey key;
  VaultFileV3 vault;

  void SetUp() override {
    auto made = vault_create_v3(a.pub, "A", ManualClock(1'700'000'000'000));
    ASSERT_TRUE(made.ok()) << made.error().to_string();
    vault = made->vault;
    key = made->key;
    // Adding a device needs the current key, because b's entry holds that key wrapped to b's
    // public key.
    ASSERT_TRUE(vault_upsert_trusted_device(vault, key, b.pub, "B").ok());
  }

  // Seals `entries` as the history of the vault at `epoch` under `current`.
  void set_history(std::vector<KeyHistoryEntry> entries, std::uint32_t epoch, const VaultKey& current) {
    // The epoch stored in the vault and the one passed to the seal must agree, or the history will
    // not open.
    vault.key_epoch = epoch;
    vault.key_history = *vault_key_history_seal(entries, current, epoch);
  }
};

TEST_F(Rotation, NewVaultRotatesToEpochOneWithTheOldKeyInHistory) {
  // vault_rekey changes its argument, so the old state is copied first for comparison.
  const VaultFileV3 before = vault;
  auto r = vault_rekey(vault, key, 1234);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_FALSE(r->key == key);
  EXPECT_EQ(vault.key_epoch, 1u);
  EXPECT_EQ(vault.vault_id, before.vault_id);
  EXPECT_EQ(vault.rotated_at_ms, 1234u);
  ASSERT_EQ(vault.trusted_devices.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(vault.trusted_devices[i].device_pub, before.trusted_devices[i].device_pub);
    EXPECT_EQ(vault.trusted_devices[i].name, before.trusted_devices[i].name);
  }
  // Both devices reach the new key with their own secrets, so no one has to join again after a
  // rotation.
  EXPECT_TRUE(vault_key_matches(vault, r->key, a.secret, a.pub).ok());
  EXPECT_TRUE(vault_key_matches(vault, r->key, b.secret, b.pub).ok());

  auto set = vault_key_set_open(vault, r->key);
  ASSERT_TRUE(set.ok());
  ASSERT_EQ(set->history.size(), 1u);
  EXPECT_EQ(set->history[0].epoch, 0u);
  EXPECT_TRUE(set->history[0].key == key);
  // key_for_epoch returns pointers into the set itself, valid only while the set lives, and null
  // for an epoch it does not hold.
  EXPECT_EQ(set->key_for_epoch(0), &set->history[0].key);
  EXPECT_EQ(set->key_for_epoch(1), &set->current);
  EXPECT_EQ(set->key_for_epoch(2), nullptr);
  // No recovery was set up, so there was nothing to clear.
  EXPECT_FALSE(r->recovery_cleared);
}

TEST_F(Rotation, HistoryKeepsTheNewest1024) {
  std::vector<KeyHistoryEntry> entries;
  // Epochs 0 to 1023 fill the history. The rotation adds the key of epoch 1024, which makes 1025
  // entries, so epoch 0 drops out and the list runs from 1 to 1024.
  for (std::uint32_t e = 0; e < 1024; ++e) entries.push_back({e, seeded_key(e)});
  set_history(entries, 1024, key);
  auto r = vault_rekey(vault, key, 0);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  auto opened = vault_key_history_open(vault, r->key);
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(opened->size(), 1024u);
  EXPECT_EQ(opened->front().epoch, 1u);
  EXPECT_EQ(opened->back().epoch, 1024u);
  EXPECT_TRUE(opened->back().key == key);
}

TEST_F(Rotation, RefusalsLeaveTheVaultAsItWas) {
  struct Case {
    const char* name;
    std::function<void(VaultFileV3&)> spoil;
    CoreErrorCode want;
    // An empty text means that only the error code is checked.
    const char* text;
  };
  // The bad public keys sit in the second device, so a rotation that wrote its results as it went
  // would already have changed the first. The foreign history has the right epoch but another key,
  // which is why it fails to decrypt.
  const Case cases[] = {
      {"version 2", [](VaultFileV3& v) { v.v = 2; }, CoreErrorCode::kIncompatibleVaultVersion, ""},
      {"no devices", [](VaultFileV3& v) { v.trusted_devices.clear(); }, CoreErrorCode::kMalformedVault,
       "cannot rekey a vault with no trusted devices"},
      {"epoch at the top", [](VaultFileV3& v) { v.key_epoch = UINT32_MAX; }, CoreErrorCode::kMalformedVault,
       "vault key epoch would overflow"},
      {"pub of 31 bytes", [](VaultFileV3& v) { v.trusted_devices[1].device_pub = base64_encode(Bytes(31, 7)); },
       CoreErrorCode::kMalformedKey, "trusted device pubkey must be 32 bytes"},
      {"pub not base64", [](VaultFileV3& v) { v.trusted_devices[1].device_pub = "***"; }, CoreErrorCode::kMalformedKey,
       "trusted device pubkey is not valid base64"},
      {"foreign history", [&](VaultFileV3& v) { v.key_history = *vault_key_history_seal({}, seeded_key(9), 0); },
       CoreErrorCode::kDecrypt, ""},
  };
  for (const Case& c : cases) {
    VaultFileV3 spoilt = vault;
    c.spoil(spoilt);
    // Copied after the spoiling, so the comparison below shows only what vault_rekey did.
    const VaultFileV3 before = spoilt;
    auto r = vault_rekey(spoilt, key, 99);
    ASSERT_FALSE(r.ok()) << c.name;
    const CoreError e = test::core_failure(r.error());
    EXPECT_EQ(e.code, c.want) << c.name;
    if (*c.text != '\0') {
      EXPECT_EQ(e.text, c.text) << c.name;
    }
    EXPECT_EQ(spoilt, before) << c.name;
  }
}

TEST_F(Rotation, HistoryOpenFailures) {
  set_history({{0, seeded_key(0)}}, 4, key);
  EXPECT_TRUE(vault_key_history_opens(vault, key));
  vault.key_epoch = 5;  // not resealed: bound to epoch 4
  EXPECT_CORE_ERROR(vault_key_history_open(vault, key), kDecrypt);
  EXPECT_FALSE(vault_key_history_opens(vault, key));

  // Hand-made histories with a chosen plaintext length.
  auto sealed_of = [&](std::size_t plain_len) {
    // The label and epoch 5 must equal what the vault expects at this point. Otherwise these
    // histories would fail to decrypt and never reach the length checks.
    const crypto::Nonce24 nonce{};
    Bytes ad = to_bytes("kestralon/v3/key-history");
    for (std::uint8_t b : {0, 0, 0, 5}) ad.push_back(b);  // the epoch, big-endian
    Bytes out(nonce.begin(), nonce.end());
    Bytes ct = crypto::crypto_aead_seal(crypto::key_view(key), nonce, ad, Bytes(plain_len, 1));
    out.insert(out.end(), ct.begin(), ct.end());
    return base64_encode(out);
  };
  // An entry takes 36 bytes, so 37 leaves one byte over and 36 * 1025 is one entry above the
  // limit.
  const std::pair<std::string, const char*> cases[] = {
      {"%%%", "key history is not valid base64"},
      {base64_encode(Bytes(23, 0)), "key history is too short to contain a nonce"},
      {sealed_of(37), "key history has a truncated entry"},
      {sealed_of(36 * 1025), "key history has too many entries"},
  };
  for (const auto& [history, text] : cases) {
    vault.key_history = history;
    auto r = vault_key_history_open(vault, key);
    EXPECT_CORE_ERROR(r, kMalformedKey);
    EXPECT_EQ(test::core_failure(r.error()).text, text);
  }
  // Exactly 1024 entries are still accepted.
  vault.key_history = sealed_of(36 * 1024);
  EXPECT_TRUE(vault_key_history_open(vault, key).ok());

  // A lenient key set falls back to the current key alone.
  vault.key_history = "%%%";
  // The lenient form hides the failure: the current key keeps working, but older epochs have no
  // key. The strict form reports the same history as an error.
  const VaultKeySet lenient = vault_key_set_open_lenient(vault, key);
  EXPECT_TRUE(lenient.history.empty());
  EXPECT_EQ(lenient.current_epoch, 5u);
  EXPECT_EQ(lenient.key_for_epoch(4), nullptr);
  EXPECT_CORE_ERROR(vault_key_set_open(vault, key), kMalformedKey);
}

TEST_F(Rotation, EnsureAddsAnEmptyHistoryOnce) {
  vault.key_epoch = 3;
  ASSERT_TRUE(vault_key_history_ensure(vault, key).ok());
  ASSERT_TRUE(vault.key_history);
  // An empty history is a 24-byte nonce and a 16-byte tag: 40 bytes, which base64 turns into 14
  // groups of 4 characters.
  EXPECT_EQ(vault.key_history->size(), 56u);
  EXPECT_TRUE(vault_key_history_open(vault, key)->empty());
  // A history that is already there must be left untouched by the second call.
  const std::string first = *vault.key_history;
  ASSERT_TRUE(vault_key_history_ensure(vault, key).ok());
  EXPECT_EQ(*vault.key_history, first);
}

// The recovery passphrase across a rotation.
TEST_F(Rotation, RecoveryWrapIsCarriedToTheNewKey) {
  ASSERT_TRUE(vault_set_recovery_passphrase_core(vault, key, as_bytes("recover me please")).ok());
  vault.recovery = RecoveryWrap{};  // a stale legacy wrap goes either way
  const RecoveryWrapV2 before = *vault.recovery_v2;
  auto r = vault_rekey(vault, key, 5);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_FALSE(r->recovery_cleared);
  EXPECT_FALSE(vault.recovery);
  ASSERT_TRUE(vault.recovery_v2);
  // The rotation has no passphrase to work with, so the parts that depend on it stay as they were.
  // Only the wrap of the vault key and the MAC over the recovery public key are made anew.
  EXPECT_EQ(vault.recovery_v2->salt, before.salt);
  EXPECT_EQ(vault.recovery_v2->secret_wrap, before.secret_wrap);
  EXPECT_EQ(vault.recovery_v2->recovery_pub, before.recovery_pub);
  EXPECT_NE(vault.recovery_v2->key_wrap, before.key_wrap);
  EXPECT_NE(vault.recovery_v2->pub_mac, before.pub_mac);
  // The unchanged passphrase now leads to the new key, not the old one.
  auto recovered = vault_recover_with_passphrase(vault, as_bytes("recover me please"));
  ASSERT_TRUE(recovered.ok()) << recovered.error().to_string();
  EXPECT_TRUE(*recovered == r->key);
}

TEST_F(Rotation, RecoveryThatCannotBeCarriedIsClearedVisibly) {
  // A recovery public key that does not authenticate is never wrapped to.
  ASSERT_TRUE(vault_set_recovery_passphrase_core(vault, key, as_bytes("recover me please")).ok());
  const TestDevice intruder = make_device();
  VaultFileV3 tampered = vault;
  // pub_mac still belongs to the former public key, so the swapped one does not match it. Wrapping
  // to it would hand the new key to the holder of the other secret.
  tampered.recovery_v2->recovery_pub = intruder.pub_text;
  auto r = vault_rekey(tampered, key, 5);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->recovery_cleared);
  EXPECT_FALSE(tampered.recovery_v2);

  VaultFileV3 bad_mac = vault;
  // A MAC that cannot be decoded counts as a mismatch: the rotation goes on and the recovery is
  // dropped.
  bad_mac.recovery_v2->pub_mac = "not base64";
  ASSERT_TRUE(vault_rekey(bad_mac, key, 5)->recovery_cleared);
  EXPECT_FALSE(bad_mac.recovery_v2);

  // The legacy wrap seals the key itself: it cannot follow.
  VaultFileV3 legacy = vault;
  // With recovery_v2 gone, the legacy wrap is the only recovery, so losing it sets the flag. In
  // the test above the same legacy wrap was dropped without the flag because recovery_v2 was
  // carried over.
  legacy.recovery_v2.reset();
  legacy.recovery = RecoveryWrap{};
  ASSERT_TRUE(vault_rekey(legacy, key, 5)->recovery_cleared);
  EXPECT_FALSE(legacy.recovery);

  VaultFileV3 none = vault;
  none.recovery_v2.reset();
  // The flag means that a recovery was lost, not that none exists.
  EXPECT_FALSE(vault_rekey(none, key, 5)->recovery_cleared);
}

}  // namespace
}  // namespace kst::vault
