#pragma once
// A device key's fingerprint as people compare it: SHA-256 of the 32-byte public key, its first
// 8 bytes as 16 lowercase hexadecimal digits in four groups of four ("ab12 cd34 ef56 7890").

#include <string>

#include "core/crypto/key.hpp"

namespace kst::desktop::pairing {

std::string device_fingerprint_text(const crypto::Bytes32& public_key);
// Without its spaces: the joiner's announced instance name.
std::string device_fingerprint_compact(const crypto::Bytes32& public_key);

}  // namespace kst::desktop::pairing
