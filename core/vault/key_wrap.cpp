/*
 * Derives, wraps and opens the vault key, and finds the roster entry that holds a device's wrap.
 * Sealing joins the encapsulated key and the ciphertext into one buffer, and unwrapping cuts it at
 * the same offset. For a device, the base64 text of its public key selects an entry, whose stored
 * wrap is decoded and opened with the device secret. The optional-returning lookup does this work;
 * the strict one turns absence into an error, and the key match check builds on the strict one. No
 * state is kept between calls.
 */
#include "core/vault/key_wrap.hpp"

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/crypto/argon2id.hpp"
#include "core/crypto/check_value.hpp"
#include "core/crypto/derive_key.hpp"
#include "core/crypto/hpke.hpp"
#include "core/crypto/uuid.hpp"
#include "core/crypto/x25519.hpp"
#include "core/vault/vault_errors.hpp"

namespace kst::vault {

namespace {

// Sealing and opening must pass the same info, since HPKE mixes it into the key schedule. Changing
// the label would make every stored wrap fail to open.
ByteView wrap_info() { return as_bytes(kVaultKeyWrapInfo); }

Error decrypt_failure() { return core_error(CoreError::plain(CoreErrorCode::Decrypt)); }

}  // namespace

Result<VaultKey> vault_derive_key(ByteView passphrase, ByteView salt, const KdfParams& params) {
  // The wrapper tests the floor first, then the ceiling, both before allocating: costs come from
  // files, bundles and peers.
  return to_core(crypto::argon2id_derive_key(passphrase, salt, {params.m_cost, params.t_cost, params.parallelism}));
}

Result<Bytes> vault_key_wrap_to_device(const VaultKey& key, ByteView recipient_public) {
  if (recipient_public.size() != 32) {
    return core_error(CoreError::malformed_key("recipient public key is not a valid X25519 point"));
  }
  KST_TRY(crypto::HpkeSealed sealed, to_core(crypto::hpke_seal_base(recipient_public, wrap_info(), {}, key.view())));
  Bytes out(sealed.enc.begin(), sealed.enc.end());
  out.insert(out.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
  // The encapsulated key takes 32 bytes and the sealed key 32 + 16 for the GCM tag, so 80 in all.
  // Any other size is stopped here, because vault_key_unwrap accepts exactly that length.
  if (out.size() != kDeviceWrapSize) return core_error(CoreError::plain(CoreErrorCode::Encrypt));
  return out;
}

Result<VaultKey> vault_key_unwrap(ByteView wrap, ByteView recipient_secret) {
  // Tested before the split below, so both cuts at kHpkeEncSize stay inside the buffer.
  if (wrap.size() != kDeviceWrapSize) return decrypt_failure();
  if (recipient_secret.size() != 32) {
    return core_error(CoreError::malformed_key("recipient secret key must be 32 bytes"));
  }
  // The key type only carries the device's X25519 secret into the HPKE call here; this is not a
  // vault key.
  const VaultKey secret(recipient_secret);
  auto plain = crypto::hpke_open_base(wrap.first(crypto::kHpkeEncSize), crypto::key_view(secret), wrap_info(), {},
                                      wrap.subspan(crypto::kHpkeEncSize));
  if (!plain) return decrypt_failure();
  Bytes text = std::move(plain).value();
  // The plaintext buffer is wiped on the rejecting and the accepting exit alike. On the latter the
  // wipe must follow the construction of `key`, which reads from it.
  if (text.size() != 32) {
    secure_wipe(text);
    return decrypt_failure();
  }
  VaultKey key(text);
  secure_wipe(text);
  return key;
}

std::string vault_id_derive(const VaultKey& key) {
  const crypto::Key32 okm = crypto::crypto_derive_key(crypto::key_view(key), crypto::kLabelVaultId);
  return crypto::uuid_text(crypto::uuid_from_bytes(std::span<const std::uint8_t, 16>(okm.bytes, 16)));
}

Result<VaultKey> vault_unlock_with_passphrase(const VaultFile& vault, ByteView passphrase) {
  // The version is tested first, so a file of another version costs no Argon2 run.
  if (vault.v != kVaultVersionV2) return core_error(CoreError::unsupported_version(vault.v));
  KST_TRY(VaultKey key, vault_derive_key(passphrase, vault.salt, {vault.m_cost, vault.t_cost, vault.parallelism}));
  // Argon2id yields a key for a wrong passphrase too, so the derivation succeeding proves nothing.
  // Only the stored check value tells the right key from a wrong one.
  if (!crypto::crypto_check_verify(crypto::key_view(key), vault.check_value)) {
    return core_error(CoreError::plain(CoreErrorCode::WrongPassphrase));
  }
  return key;
}

PublicKey device_public_key(const DeviceSecret& secret) { return crypto::x25519_public_key(crypto::key_view(secret)); }

std::string device_pub_text(ByteView public_key) { return base64_encode(public_key); }

// The pointer leads into `trusted_devices`, so adding or erasing entries can leave it dangling.
// With duplicate entries the earliest one wins.
const TrustedDevice* vault_find_device(const VaultFileV3& vault, std::string_view device_pub) {
  auto it = std::find_if(vault.trusted_devices.begin(), vault.trusted_devices.end(),
                         [&](const TrustedDevice& d) { return d.device_pub == device_pub; });
  return it == vault.trusted_devices.end() ? nullptr : &*it;
}

TrustedDevice* vault_find_device(VaultFileV3& vault, std::string_view device_pub) {
  // Casting const away is allowed because `vault` came in as a non-const reference; both overloads
  // thus share one search.
  return const_cast<TrustedDevice*>(vault_find_device(static_cast<const VaultFileV3&>(vault), device_pub));
}

Result<std::optional<VaultKey>> vault_try_unwrap_key_for_device(const VaultFileV3& vault, const DeviceSecret& secret,
                                                                const PublicKey& public_key) {
  // The public key picks the entry and the secret opens it, so the two must be a pair. Absence
  // gives nullopt, while a listed entry with a damaged wrap gives an error, so damage is not
  // mistaken for a device that is not listed yet.
  const TrustedDevice* entry = vault_find_device(vault, device_pub_text(public_key));
  if (entry == nullptr) return std::optional<VaultKey>{};
  auto wrap = base64_decode(entry->wrap);
  if (!wrap) return core_error(CoreError::malformed_key("trusted device wrap is not valid base64"));
  KST_TRY(VaultKey key, vault_key_unwrap(*wrap, secret.view()));
  return std::optional<VaultKey>(key);
}

Result<VaultKey> vault_unwrap_key_for_device(const VaultFileV3& vault, const DeviceSecret& secret,
                                             const PublicKey& public_key) {
  KST_TRY(auto key, vault_try_unwrap_key_for_device(vault, secret, public_key));
  if (!key) return core_error(CoreError::plain(CoreErrorCode::NotTrustedDevice));
  return *key;
}

Status vault_key_matches(const VaultFileV3& vault, const VaultKey& candidate, const DeviceSecret& secret,
                         const PublicKey& public_key) {
  if (vault.v != kVaultVersionV3) return core_error(CoreError::incompatible_vault_version(vault.v));
  // An unlisted device or an unreadable wrap returns its own error here. AuthFailed below
  // therefore means that the wrap opened, but to a different key.
  KST_TRY(VaultKey in_file, vault_unwrap_key_for_device(vault, secret, public_key));
  // Compared by check value, never key against key.
  if (!crypto::crypto_check_verify(crypto::key_view(candidate),
                                   crypto::crypto_check_value(crypto::key_view(in_file)))) {
    return core_error(CoreError::plain(CoreErrorCode::AuthFailed));
  }
  return {};
}

}  // namespace kst::vault
