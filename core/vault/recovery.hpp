#pragma once
// The recovery passphrase: a recovery key pair whose secret is sealed under an Argon2id key of the
// passphrase and to whose public key the vault key is wrapped like a device's. A MAC under the vault
// key binds the public key, so a rotation can re-wrap the new key without the passphrase.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/vault/vault_records.hpp"

namespace kst::vault {

inline constexpr std::string_view kRecoverySecretLabel = "kestralon/v3/recovery-secret";
inline constexpr std::string_view kRecoveryPubLabel = "kestralon/v3/recovery-pub";
inline constexpr std::string_view kRecoveryLegacyLabel = "kestralon/v3/recovery";
inline constexpr std::size_t kRecoveryPassphraseMinBytes = 8;

using RecoveryMac = std::array<std::uint8_t, 32>;

// Replaces the vault's recovery wrap with a new one for `passphrase` (at least 8 bytes of UTF-8)
// and drops the legacy one; nothing else changes. The vault changes only on success.
Status vault_set_recovery_passphrase_core(VaultFileV3& vault, const VaultKey& key, ByteView passphrase);

// The vault key from the recovery wrap (the legacy wrap only when there is no other).
Result<VaultKey> vault_recover_with_passphrase(const VaultFileV3& vault, ByteView passphrase);
Result<VaultKey> vault_recover_legacy(const VaultFileV3& vault, ByteView passphrase);

// HMAC-SHA256 under the key's "kestralon/v3/recovery-pub" subkey over vault_id || public key.
RecoveryMac vault_recovery_pub_mac(const VaultKey& key, std::string_view vault_id, const PublicKey& recovery_pub);

// Carries a recovery wrap over to a rotated key: checks `pub_mac` under the old key, wraps the new
// key to the recovery public key and recomputes the MAC; salt, costs and the sealed secret stay.
// Fails (`RecoveryWrapTampered`, `MalformedKey` or a wrap failure) when the record cannot be
// carried; the caller then drops it.
Result<RecoveryWrapV2> vault_recovery_rewrap(const RecoveryWrapV2& wrap, std::string_view vault_id,
                                             const VaultKey& old_key, const VaultKey& new_key);

}  // namespace kst::vault
