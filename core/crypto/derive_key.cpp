#include "core/crypto/derive_key.hpp"

#include "core/crypto/hkdf.hpp"

namespace kst::crypto {

Key32 crypto_derive_key(KeyView key, ByteView label) {
  Key32 subkey;
  // One block of output is always within HKDF's limit, so this cannot fail.
  (void)crypto::hkdf_sha256_expand(key, label, subkey.span());
  return subkey;
}

void peer_auth_key_derive_into(KeyView vault_key, Key32& out) { out = crypto_derive_key(vault_key, kLabelPeerAuth); }

}  // namespace kst::crypto
