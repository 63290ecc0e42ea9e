/*
 * Derives the keys for shared-folder messages from the vault key and the two devices' X25519 keys,
 * and reads a device key from its text form. The group key comes first, since it is an input to
 * each envelope key.
 */
#include "core/shared_files/share_keys.hpp"

#include <algorithm>
#include <array>

#include "core/base/encoding.hpp"
#include "core/base/secret.hpp"
#include "core/crypto/derive_key.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/crypto/x25519.hpp"
#include "core/shared_files/share_error.hpp"

namespace kst::shared_files {

crypto::Key32 shared_group_key(crypto::KeyView vault_key) {
  return crypto::crypto_derive_key(vault_key, crypto::kLabelSharedFilesGroup);
}

// When sealing, own_secret belongs to sender_public and peer_public is recipient_public; when
// opening, the own and peer roles swap while the last two arguments stay as they were. Both sides
// therefore reach the same key.
Result<crypto::Key32> shared_envelope_key(crypto::KeyView own_secret, crypto::KeyView peer_public,
                                          crypto::KeyView group_key, crypto::KeyView sender_public,
                                          crypto::KeyView recipient_public) {
  // x25519 refuses an all-zero agreement itself; any failure of it means the same thing here.
  auto shared = crypto::x25519(own_secret, peer_public);
  if (!shared.ok()) return share_message("Invalid device key agreement.");
  const crypto::Key32 prk = crypto::hkdf_sha256_extract(group_key, shared->view());
  // The label takes 34 bytes, so the sender's key starts at offset 34, the recipient's at 66, and
  // info is 98 bytes long.
  std::array<std::uint8_t, kEnvelopeKeyLabel.size() + 64> info{};
  std::copy(kEnvelopeKeyLabel.begin(), kEnvelopeKeyLabel.end(), info.begin());
  std::copy(sender_public.begin(), sender_public.end(), info.begin() + kEnvelopeKeyLabel.size());
  std::copy(recipient_public.begin(), recipient_public.end(), info.begin() + kEnvelopeKeyLabel.size() + 32);
  crypto::Key32 key;
  if (!crypto::hkdf_sha256_expand(prk.view(), info, key.span()).ok()) return share_message("Invalid key derivation.");
  return key;
}

Result<crypto::Bytes32> shared_device_key_from_text(std::string_view text) {
  auto bytes = base64_decode(text);
  // The length must be settled before the copy below, which would otherwise run past the 32 bytes
  // of key.
  if (!bytes.ok() || bytes->size() != 32) return share_message("Invalid device key.");
  crypto::Bytes32 key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

}  // namespace kst::shared_files
