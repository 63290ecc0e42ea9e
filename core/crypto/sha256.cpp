#include "core/crypto/sha256.hpp"

namespace kst::crypto {

Sha256::Sha256() { crypto_hash_sha256_init(&state_); }

Sha256& Sha256::update(ByteView data) {
  crypto_hash_sha256_update(&state_, data.data(), data.size());
  return *this;
}

Bytes32 Sha256::finish() {
  Bytes32 out;
  crypto_hash_sha256_final(&state_, out.data());
  crypto_hash_sha256_init(&state_);
  return out;
}

Bytes32 core_sha256(ByteView data) {
  Bytes32 out;
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

}  // namespace kst::crypto
