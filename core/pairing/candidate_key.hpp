#pragma once
// The check a trusted device makes before it admits a key typed by hand: the key must be
// canonical base64 of 32 bytes, and its short code the one the user read off the new device.

#include <string_view>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::pairing {

// MalformedKey "candidate public key is not valid base64" / "candidate public key must be 32
// bytes", or ShortCodeMismatch; the key only when every check passes.
Result<crypto::Bytes32> candidate_device_key_decode(std::string_view key_text, std::string_view typed_code);

}  // namespace kst::pairing
