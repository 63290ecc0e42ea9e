/*
 * Creates, opens and carries over a passphrase route to the vault key. Setting one derives a key
 * from the passphrase, seals a fresh recovery secret under it and wraps the vault key to the
 * matching public key. Recovering runs those steps backwards, or opens the legacy wrap, where the
 * passphrase key seals the vault key itself. A rewrap needs just the old and new vault keys,
 * because the stored MAC vouches for the public key.
 */
#include "core/vault/recovery.hpp"

#include "core/base/encoding.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/derive_key.hpp"
#include "core/crypto/hmac_sha256.hpp"
#include "core/crypto/random.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/vault_errors.hpp"

namespace kst::vault {

namespace {

constexpr std::size_t kNonceSize = crypto::kAeadNonceSize;

// Opens nonce(24) || sealed under the passphrase key; a failed open is a wrong passphrase.
Result<SecretBytes> open_passphrase_sealed(const VaultKey& k_r, ByteView raw, std::string_view ad,
                                           const char* too_short) {
  // Must come before first<kNonceSize>() and subspan, which both need at least that many bytes.
  if (raw.size() < kNonceSize) return core_error(CoreError::malformed_key(too_short));
  auto plain =
      crypto::crypto_aead_open(crypto::key_view(k_r), raw.first<kNonceSize>(), as_bytes(ad), raw.subspan(kNonceSize));
  if (!plain) return core_error(CoreError::plain(CoreErrorCode::WrongPassphrase));
  Bytes opened = std::move(plain).value();
  SecretBytes out(opened);
  // Wiped once `out` is built, so the plaintext does not linger in an ordinary buffer after that
  // is freed.
  secure_wipe(opened);
  return out;
}

}  // namespace

RecoveryMac vault_recovery_pub_mac(const VaultKey& key, std::string_view vault_id, const PublicKey& recovery_pub) {
  const crypto::Key32 mac_key = crypto::crypto_derive_key(crypto::key_view(key), kRecoveryPubLabel);
  Bytes msg = to_bytes(vault_id);
  // The public key has a fixed 32 bytes and comes last, so two different pairs of id and key
  // cannot join into the same message.
  msg.insert(msg.end(), recovery_pub.begin(), recovery_pub.end());
  return crypto::hmac_sha256(mac_key.view(), msg);
}

Status vault_set_recovery_passphrase_core(VaultFileV3& vault, const VaultKey& key, ByteView passphrase) {
  if (passphrase.size() < kRecoveryPassphraseMinBytes) {
    return core_error(CoreError::plain(CoreErrorCode::WeakPassphrase));
  }
  RecoveryWrapV2 rec;
  KST_TRY_STATUS(to_core(crypto::random_fill(rec.salt)));
  // The costs go into the record because recovery derives from the record, not from
  // kRecoveryKdfParams: wraps already stored still open if the constant changes.
  rec.m_cost = kRecoveryKdfParams.m_cost;
  rec.t_cost = kRecoveryKdfParams.t_cost;
  rec.parallelism = kRecoveryKdfParams.parallelism;
  KST_TRY(VaultKey k_r, vault_derive_key(passphrase, rec.salt, kRecoveryKdfParams));

  DeviceSecret secret;
  KST_TRY_STATUS(to_core(crypto::random_fill(secret.span())));
  const PublicKey pub = device_public_key(secret);

  KST_TRY(crypto::Nonce24 nonce, to_core(crypto::random_nonce24()));
  // The label is authenticated along with the secret, so this blob does not open under
  // kRecoveryLegacyLabel. The 24 nonce bytes and 48 sealed bytes make 72, which base64 turns into
  // 96 characters.
  Bytes sealed_secret =
      crypto::crypto_aead_seal(crypto::key_view(k_r), nonce, as_bytes(kRecoverySecretLabel), secret.view());
  Bytes secret_wrap(nonce.begin(), nonce.end());
  secret_wrap.insert(secret_wrap.end(), sealed_secret.begin(), sealed_secret.end());
  rec.secret_wrap = base64_encode(secret_wrap);

  KST_TRY(Bytes key_wrap, vault_key_wrap_to_device(key, pub));
  rec.key_wrap = base64_encode(key_wrap);
  rec.recovery_pub = base64_encode(pub);
  // The MAC covers vault_id too, so a wrap copied into a vault with another id is refused by
  // vault_recovery_rewrap.
  rec.pub_mac = base64_encode(vault_recovery_pub_mac(key, vault.vault_id, pub));

  // The steps that can return an error are done, so an early return above leaves the previous
  // wraps as they were.
  vault.recovery_v2 = std::move(rec);
  vault.recovery.reset();
  return {};
}

Result<VaultKey> vault_recover_with_passphrase(const VaultFileV3& vault, ByteView passphrase) {
  // The choice depends on presence alone: a passphrase that fails on the newer wrap is not tried
  // on the legacy one.
  if (!vault.recovery_v2) return vault_recover_legacy(vault, passphrase);
  const RecoveryWrapV2& rec = *vault.recovery_v2;
  KST_TRY(VaultKey k_r, vault_derive_key(passphrase, rec.salt, {rec.m_cost, rec.t_cost, rec.parallelism}));
  auto raw = base64_decode(rec.secret_wrap);
  if (!raw) return core_error(CoreError::malformed_key("recovery secret wrap is not valid base64"));
  KST_TRY(SecretBytes secret, open_passphrase_sealed(k_r, *raw, kRecoverySecretLabel,
                                                     "recovery secret wrap is too short to contain a nonce"));
  if (secret.size() != 32) return core_error(CoreError::malformed_key("recovery secret has the wrong length"));
  auto key_wrap = base64_decode(rec.key_wrap);
  if (!key_wrap) return core_error(CoreError::malformed_key("recovery key wrap is not valid base64"));
  return vault_key_unwrap(*key_wrap, secret.view());
}

Result<VaultKey> vault_recover_legacy(const VaultFileV3& vault, ByteView passphrase) {
  if (!vault.recovery) return core_error(CoreError::plain(CoreErrorCode::NoRecovery));
  const RecoveryWrap& rec = *vault.recovery;
  KST_TRY(VaultKey k_r, vault_derive_key(passphrase, rec.salt, {rec.m_cost, rec.t_cost, rec.parallelism}));
  auto raw = base64_decode(rec.wrap);
  if (!raw) return core_error(CoreError::malformed_key("recovery wrap is not valid base64"));
  KST_TRY(SecretBytes key,
          open_passphrase_sealed(k_r, *raw, kRecoveryLegacyLabel, "recovery wrap is too short to contain a nonce"));
  // What was sealed here is the vault key itself, with no key pair in between, so its length is
  // checked before a VaultKey is made from it.
  if (key.size() != 32) return core_error(CoreError::malformed_key("recovered key has the wrong length"));
  return VaultKey(key.view());
}

Result<RecoveryWrapV2> vault_recovery_rewrap(const RecoveryWrapV2& wrap, std::string_view vault_id,
                                             const VaultKey& old_key, const VaultKey& new_key) {
  auto pub_raw = base64_decode(wrap.recovery_pub);
  // The size has to be settled here, since the std::copy below fills a 32-byte array without
  // checking bounds.
  if (!pub_raw || pub_raw->size() != 32) {
    return core_error(CoreError::malformed_key("recovery public key is not base64 of 32 bytes"));
  }
  auto mac_raw = base64_decode(wrap.pub_mac);
  PublicKey pub;
  std::copy(pub_raw->begin(), pub_raw->end(), pub.begin());
  const RecoveryMac expected = vault_recovery_pub_mac(old_key, vault_id, pub);
  // A public key that does not authenticate may have been put in the file by someone else: never
  // wrap the new key to it.
  if (!mac_raw || !constant_time_equal(*mac_raw, expected)) {
    return core_error(CoreError::plain(CoreErrorCode::RecoveryWrapTampered));
  }
  KST_TRY(Bytes key_wrap, vault_key_wrap_to_device(new_key, pub));
  // Only key_wrap and pub_mac depend on the vault key. The sealed secret is carried along
  // unchanged, so the same passphrase keeps working after a rotation.
  RecoveryWrapV2 out = wrap;
  out.key_wrap = base64_encode(key_wrap);
  out.pub_mac = base64_encode(vault_recovery_pub_mac(new_key, vault_id, pub));
  return out;
}

}  // namespace kst::vault
