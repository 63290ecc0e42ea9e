/*
 * Creates X25519 key pairs and computes shared secrets with libsodium, reporting bad peer keys as
 * errors.
 */
#include "core/crypto/x25519.hpp"

#include <sodium.h>

#include "core/crypto/crypto_error.hpp"
#include "core/crypto/random.hpp"

namespace kst::crypto {

Result<X25519KeyPair> x25519_generate() {
  X25519KeyPair pair;
  // Any 32 bytes will do as a secret, since the scalar multiplication clamps its own copy.
  KST_TRY_STATUS(random_fill(pair.secret.span()));
  pair.public_key = x25519_public_key(key_view(pair.secret));
  return pair;
}

Bytes32 x25519_public_key(KeyView secret) {
  Bytes32 pub{};
  crypto_scalarmult_base(pub.data(), secret.data());
  return pub;
}

Result<Key32> x25519(KeyView secret, ByteView peer_public) {
  // Must come before the multiplication, which reads 32 bytes from a bare pointer.
  if (peer_public.size() != crypto_scalarmult_BYTES) {
    return crypto_error(CryptoFailure::MalformedKey, "X25519 public key must be 32 bytes");
  }
  Key32 shared;
  if (crypto_scalarmult(shared.data(), secret.data(), peer_public.data()) != 0) {
    return crypto_error(CryptoFailure::MalformedKey, "X25519 public key is a low-order point");
  }
  return shared;
}

}  // namespace kst::crypto
