#pragma once
// HMAC-SHA256 (RFC 2104) as a resumable computation: keyed once, fed in pieces, copied to branch,
// finished into a 32-byte tag. The state (which holds the key's pads) is wiped when released.

#include <sodium.h>

#include "core/base/bytes.hpp"
#include "core/crypto/key.hpp"

namespace kst::crypto {

class HmacSha256 {
 public:
  // Any key length; keys longer than 64 bytes are hashed first, as the standard says.
  explicit HmacSha256(ByteView key);
  HmacSha256(const HmacSha256& other);
  HmacSha256& operator=(const HmacSha256&) = delete;
  ~HmacSha256();

  HmacSha256& update(ByteView data);
  // Finishes the tag. The state is wiped; the object must not be fed again.
  Bytes32 finish();
  // Finishes and compares with `tag` in constant time; a tag of any length other than 32 never
  // matches.
  bool finish_and_verify(ByteView tag);

 private:
  crypto_auth_hmacsha256_state state_;
};

Bytes32 hmac_sha256(ByteView key, ByteView message);

// Recomputes the tag and compares in constant time; a tag that is not 32 bytes is a mismatch.
bool hmac_sha256_verify(ByteView key, ByteView message, ByteView tag);

}  // namespace kst::crypto
