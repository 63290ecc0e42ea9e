#pragma once
// A device key's fingerprint as people compare it: SHA-256 of the 32-byte public key, its first
// 8 bytes as 16 lowercase hexadecimal digits in four groups of four ("ab12 cd34 ef56 7890").

#include <string>
#include <string_view>

#include "core/crypto/key.hpp"

namespace kst::desktop::pairing {

std::string device_fingerprint_text(const crypto::Bytes32& public_key);
// Without its spaces: the joiner's announced instance name.
std::string device_fingerprint_compact(const crypto::Bytes32& public_key);
// Whether `claimed` (any case, spaces or dashes) is the fingerprint of the key `device_pub_b64`
// (base64 of 32 bytes, as the settings and the vault keep it); never for a key that is not one.
bool device_fingerprint_is_of(std::string_view claimed, std::string_view device_pub_b64);

}  // namespace kst::desktop::pairing
