#pragma once
// The short confirmation code of a device's public key: what a joining device shows beside its
// full device code, so that the device adding it can check the pasted key is the one on screen.
// The code and its normaliser live in core/crypto/short_code, which pairing shares.

#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/crypto/short_code.hpp"

namespace kst::vault {

using crypto::device_short_code;

// Whether a typed code names this key's short code: letters in either case, spaces, hyphens and
// underscores anywhere, and I, L or O for 1, 1 or 0 are accepted, since people copy the code by
// hand. An empty text never matches.
inline bool device_short_code_matches(ByteView public_key, std::string_view typed) {
  return crypto::short_code_matches(public_key, typed);
}

}  // namespace kst::vault
