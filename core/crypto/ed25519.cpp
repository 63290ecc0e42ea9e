/*
 * Wraps libsodium's Ed25519 calls; a generated pair is a seeded one whose seed comes from
 * random_fill and is wiped on return.
 */
#include "core/crypto/ed25519.hpp"

#include <sodium.h>

#include "core/crypto/random.hpp"

namespace kst::crypto {

Ed25519KeyPair ed25519_from_seed(KeyView seed) {
  Ed25519KeyPair pair;
  crypto_sign_seed_keypair(pair.public_key.data(), pair.secret.data(), seed.data());
  return pair;
}

Result<Ed25519KeyPair> ed25519_generate() {
  Key32 seed;
  KST_TRY_STATUS(random_fill(seed.span()));
  return ed25519_from_seed(key_view(seed));
}

Ed25519Signature ed25519_sign(const Ed25519KeyPair& key, ByteView message) {
  Ed25519Signature sig{};
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), key.secret.data());
  return sig;
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  // libsodium takes both as bare pointers without lengths, so a shorter view would be read past
  // its end unless refused here.
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace kst::crypto
