/*
 * Hashes byte views with Nettle, either piece by piece through a Sha256 object, whose context
 * carries over between update calls, or at once on a local context.
 */
#include "core/crypto/sha256.hpp"

namespace kst::crypto {

Sha256::Sha256() { sha256_init(&state_); }

Sha256& Sha256::update(ByteView data) {
  sha256_update(&state_, data.size(), data.data());
  return *this;
}

Bytes32 Sha256::finish() {
  Bytes32 out;
  sha256_digest(&state_, out.size(), out.data());  // also starts the context over
  return out;
}

Bytes32 core_sha256(ByteView data) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.size(), data.data());
  Bytes32 out;
  sha256_digest(&ctx, out.size(), out.data());
  return out;
}

}  // namespace kst::crypto
