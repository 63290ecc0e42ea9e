#pragma once
// SHA-256 (FIPS 180-4), one-shot and streaming. Nettle's, which takes the processor's SHA
// instructions where it has them: several times the pace of a portable one, and every clip the
// recent list takes is hashed once.

#include <nettle/sha2.h>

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
  sha256_ctx state_;
};

// The standard one-shot SHA-256 of `data`.
Bytes32 core_sha256(ByteView data);

}  // namespace kst::crypto
