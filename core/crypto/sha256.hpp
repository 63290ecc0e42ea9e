#pragma once
// SHA-256 (FIPS 180-4), one-shot and streaming.

#include <sodium.h>

#include "core/base/bytes.hpp"
#include "core/crypto/key.hpp"

namespace kst::crypto {

class Sha256 {
 public:
  Sha256();
  Sha256& update(ByteView data);
  // Finishes the digest; the object starts over afterwards.
  Bytes32 finish();

 private:
  crypto_hash_sha256_state state_;
};

// The standard one-shot SHA-256 of `data`.
Bytes32 core_sha256(ByteView data);

}  // namespace kst::crypto
