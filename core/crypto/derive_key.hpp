#pragma once
// Subkeys of a 32-byte key (as a rule the vault key): HKDF-SHA256's expand step alone, with the
// key as the pseudorandom key, an ASCII label as info and 32 bytes of output. Other HKDF uses of
// the system run the full extract-and-expand (hkdf.hpp) and never go through here.

#include <string_view>

#include "core/base/bytes.hpp"
#include "core/crypto/key.hpp"

namespace kst::crypto {

// The subkey labels of the system.
inline constexpr std::string_view kLabelClipEncryption = "kestralon/v1/clip-encryption";
inline constexpr std::string_view kLabelClipStoreAtRest = "kestralon/v1/clip-store-at-rest";
inline constexpr std::string_view kLabelPassphraseCheck = "kestralon/v1/passphrase-check";
inline constexpr std::string_view kLabelPeerAuth = "kestralon/v1/peer-auth";
inline constexpr std::string_view kLabelVaultId = "kestralon/v3/vault-id";
inline constexpr std::string_view kLabelRecoveryPub = "kestralon/v3/recovery-pub";
inline constexpr std::string_view kLabelSharedFilesGroup = "kestralon/shared-files/v1/group";

// HKDF-SHA256-Expand(key, label, 32). Cannot fail.
Key32 crypto_derive_key(KeyView key, ByteView label);
inline Key32 crypto_derive_key(KeyView key, std::string_view label) { return crypto_derive_key(key, as_bytes(label)); }

// The peer-authentication subkey ("kestralon/v1/peer-auth"), written into `out`.
void peer_auth_key_derive_into(KeyView vault_key, Key32& out);

}  // namespace kst::crypto
