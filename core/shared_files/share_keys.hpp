#pragma once
// The keys under which paired devices seal their shared-folder messages: one group key for the
// whole vault, and per message a key of the two devices and the direction, salted with the group
// key so that devices of another vault never derive it.

#include <string_view>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::shared_files {

inline constexpr std::string_view kEnvelopeKeyLabel = "kestralon/shared-files/v1/envelope";

// HKDF-SHA256 expand of the vault key under "kestralon/shared-files/v1/group".
crypto::Key32 shared_group_key(crypto::KeyView vault_key);

// X25519(own secret, peer public), extracted with the group key as salt and expanded with the
// label, the sealer's public key and the recipient's public key as info. The sealer's key comes
// first whichever side computes, so the two directions have two keys. An all-zero agreement fails
// with "Invalid device key agreement.".
Result<crypto::Key32> shared_envelope_key(crypto::KeyView own_secret, crypto::KeyView peer_public,
                                          crypto::KeyView group_key, crypto::KeyView sender_public,
                                          crypto::KeyView recipient_public);

// A device key text: strict padded standard base64 of exactly 32 bytes, else "Invalid device key.".
Result<crypto::Bytes32> shared_device_key_from_text(std::string_view text);

}  // namespace kst::shared_files
