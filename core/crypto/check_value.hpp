#pragma once
// The passphrase check value: HMAC-SHA256 keyed with the "kestralon/v1/passphrase-check" subkey
// over the 15 bytes "kestralon-check". It tells whether a candidate key is the right one without
// decrypting anything.

#include "core/base/bytes.hpp"
#include "core/crypto/hmac_sha256.hpp"
#include "core/crypto/key.hpp"

namespace kst::crypto {

// The keyed and fed computation, not yet finished (callers may finish or verify it themselves).
crypto::HmacSha256 crypto_check_mac(KeyView key);

// The finished 32-byte check value.
Bytes32 crypto_check_value(KeyView key);

// False at once for a stored value that is not 32 bytes; otherwise a constant-time comparison.
bool crypto_check_verify(KeyView key, ByteView stored);

}  // namespace kst::crypto
