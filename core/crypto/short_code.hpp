#pragma once
// The short code of a device key: 13 base32 characters in groups of 4, 4 and 5, shown on a device
// and read aloud or typed on another to compare keys; and the normaliser for what people type.

#include <string>
#include <string_view>

#include "core/base/bytes.hpp"

namespace kst::crypto {

inline constexpr std::string_view kShortCodeInfo = "kestralon/v3/short-code";
inline constexpr std::string_view kShortCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// HKDF-SHA256 (no salt, info kShortCodeInfo) of the key, 8 bytes, as 13 characters of the
// alphabet (5 bits each, most significant first, the last padded with one zero bit), grouped
// 4-4-5 with "-" between the groups.
std::string device_short_code(ByteView public_key);

// Appends the normal form of typed text: white space, "-" and "_" dropped, a-z upper-cased, then
// I and L read as 1 and O as 0; everything else (characters outside ASCII too) unchanged. The
// output grows by at most the input's length, so a caller that reserves that much leaves no
// copy behind in released memory.
void short_code_normalize(std::string_view typed, std::string& out);

// Both normalised, lengths compared first, then every byte without stopping early.
bool short_code_matches(ByteView public_key, std::string_view typed);

}  // namespace kst::crypto
