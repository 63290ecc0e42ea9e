#pragma once
// X25519 Diffie-Hellman (RFC 7748).

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::crypto {

struct X25519KeyPair {
  Key32 secret;
  Bytes32 public_key{};
};

// A fresh key pair from the operating system's random source (Random on failure).
Result<X25519KeyPair> x25519_generate();

// The public key of a secret: X25519(secret, 9).
Bytes32 x25519_public_key(KeyView secret);

// The shared secret X25519(secret, peer_public). Fails (MalformedKey) when the peer key is not 32
// bytes or the result is all zeros (a low-order point).
Result<Key32> x25519(KeyView secret, ByteView peer_public);

}  // namespace kst::crypto
