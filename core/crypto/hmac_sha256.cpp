/*
 * Holds a libsodium HMAC state that update feeds and finish turns into a tag; the one-shot
 * functions run the same chain on a temporary.
 */
#include "core/crypto/hmac_sha256.hpp"

#include "core/base/secret.hpp"

namespace kst::crypto {

HmacSha256::HmacSha256(ByteView key) { crypto_auth_hmacsha256_init(&state_, key.data(), key.size()); }

// Copies the running state, so a shared prefix is hashed once and each copy continues
// independently.
HmacSha256::HmacSha256(const HmacSha256& other) : state_(other.state_) {}

HmacSha256::~HmacSha256() { secure_wipe(&state_, sizeof state_); }

HmacSha256& HmacSha256::update(ByteView data) {
  crypto_auth_hmacsha256_update(&state_, data.data(), data.size());
  return *this;
}

Bytes32 HmacSha256::finish() {
  Bytes32 out;
  crypto_auth_hmacsha256_final(&state_, out.data());
  secure_wipe(&state_, sizeof state_);
  return out;
}

bool HmacSha256::finish_and_verify(ByteView tag) {
  // The computed tag is kept in wiped memory, since it would authenticate this message.
  SecretArray<32> mine(finish());
  return constant_time_equal(mine.view(), tag);
}

Bytes32 hmac_sha256(ByteView key, ByteView message) { return HmacSha256(key).update(message).finish(); }

bool hmac_sha256_verify(ByteView key, ByteView message, ByteView tag) {
  return HmacSha256(key).update(message).finish_and_verify(tag);
}

}  // namespace kst::crypto
