#pragma once
// Ed25519 signatures (RFC 8032). A key pair is made from a 32-byte seed; the 64-byte secret key is
// the seed followed by the public key.

#include <array>
#include <cstdint>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::crypto {

using Ed25519Signature = std::array<std::uint8_t, 64>;

struct Ed25519KeyPair {
  SecretArray<64> secret;
  Bytes32 public_key{};
};

Ed25519KeyPair ed25519_from_seed(KeyView seed);
Result<Ed25519KeyPair> ed25519_generate();

Ed25519Signature ed25519_sign(const Ed25519KeyPair& key, ByteView message);

// False for a public key that is not 32 bytes, a signature that is not 64 bytes, or any mismatch.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace kst::crypto
