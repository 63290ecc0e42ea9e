#pragma once
// What protects and identifies the vault key: the passphrase derivation with its downgrade floor
// and cost ceiling, the HPKE wrap of the key to one device's X25519 public key and its unwrap, the
// vault id derived from the key, the version 2 unlock, and the lookup of this device's roster entry.
// Pure computations; reading and writing `vault.json` is vault_storage.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/vault/vault_records.hpp"

namespace kst::vault {

inline constexpr std::size_t kDeviceWrapSize = 80;
inline constexpr std::string_view kVaultKeyWrapInfo = "kestralon/v3/vault-key-wrap";
inline constexpr std::string_view kVaultIdLabel = "kestralon/v3/vault-id";

struct KdfParams {
  std::uint32_t m_cost = 0;       // KiB
  std::uint32_t t_cost = 0;       // passes
  std::uint32_t parallelism = 0;  // lanes
};

// What this system writes for the recovery passphrase.
inline constexpr KdfParams kRecoveryKdfParams{65536, 3, 4};

// Argon2id (version 0x13, 32-byte output). Costs below the floor (m_cost < 19456, t_cost < 2,
// parallelism 0) are `WeakKdfParams`; costs above the ceiling a file may ask for, and every other
// Argon2 refusal, are `Kdf` — refused before any memory is taken.
Result<VaultKey> vault_derive_key(ByteView passphrase, ByteView salt, const KdfParams& params);

// HPKE base mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-256-GCM, info
// "kestralon/v3/vault-key-wrap", no associated data: enc(32) || sealed key(48).
Result<Bytes> vault_key_wrap_to_device(const VaultKey& key, ByteView recipient_public);
Result<VaultKey> vault_key_unwrap(ByteView wrap, ByteView recipient_secret);

// The lowercase hyphenated UUID text of the first 16 bytes of the key's "kestralon/v3/vault-id"
// subkey; every holder of the key computes the same id.
std::string vault_id_derive(const VaultKey& key);

// The version 2 unlock: derive with the file's parameters and compare check values.
Result<VaultKey> vault_unlock_with_passphrase(const VaultFile& vault, ByteView passphrase);

// The X25519 public key of a device (or recovery) secret.
PublicKey device_public_key(const DeviceSecret& secret);
// Standard base64 of a public key: the text a roster entry is found by.
std::string device_pub_text(ByteView public_key);
// The first roster entry whose `device_pub` is exactly `device_pub`, or null.
const TrustedDevice* vault_find_device(const VaultFileV3& vault, std::string_view device_pub);
TrustedDevice* vault_find_device(VaultFileV3& vault, std::string_view device_pub);

// Opens this device's entry (the first with its public key text): `NotTrustedDevice` when there is
// none; the entry's wrap is never substituted by another.
Result<VaultKey> vault_unwrap_key_for_device(const VaultFileV3& vault, const DeviceSecret& secret,
                                             const PublicKey& public_key);
// As above, with nullopt while the device is not listed.
Result<std::optional<VaultKey>> vault_try_unwrap_key_for_device(const VaultFileV3& vault, const DeviceSecret& secret,
                                                                const PublicKey& public_key);
// Whether `candidate` is the key this device's entry opens to (compared by check value).
Status vault_key_matches(const VaultFileV3& vault, const VaultKey& candidate, const DeviceSecret& secret,
                         const PublicKey& public_key);

}  // namespace kst::vault
