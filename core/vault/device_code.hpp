#pragma once
// The short confirmation code of a device's public key: what a joining device shows beside its
// full device code, so that the device adding it can check the pasted key is the one on screen.

#include <string>
#include <string_view>

#include "core/base/bytes.hpp"

namespace kst::vault {

inline constexpr std::string_view kShortCodeInfo = "kestralon/v3/short-code";
inline constexpr std::string_view kShortCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// HKDF-SHA256 (no salt, info kShortCodeInfo) of the key, 8 bytes, as 13 characters of the
// alphabet (5 bits each, most significant first, the last padded with one zero bit), grouped
// 4-4-5 with "-" between the groups.
std::string device_short_code(ByteView public_key);

// Whether a typed code names this key's short code: letters in either case, and spaces and
// hyphens anywhere, are accepted, since people copy the code by hand.
bool device_short_code_matches(ByteView public_key, std::string_view typed);

}  // namespace kst::vault
