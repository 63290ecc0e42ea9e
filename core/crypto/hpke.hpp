#pragma once
// HPKE (RFC 9180), base mode, single shot, for one suite: DHKEM(X25519, HKDF-SHA256) (0x0020),
// HKDF-SHA256 (0x0001), AES-256-GCM (0x0002). The sender's ephemeral key pair is derived
// (DeriveKeyPair) from 32 fresh bytes of the operating system for every seal.

#include <array>
#include <cstdint>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/crypto/x25519.hpp"

namespace kst::crypto {

inline constexpr std::size_t kHpkeEncSize = 32;

struct HpkeSealed {
  Bytes32 enc{};     // the sender's ephemeral public key
  Bytes ciphertext;  // ciphertext followed by the 16-byte tag
};

// Failures: MalformedKey("recipient public key is not a valid X25519 point") for a key that is not
// 32 bytes or gives an all-zero agreement; Random; Encrypt.
Result<HpkeSealed> hpke_seal_base(ByteView recipient_public, ByteView info, ByteView associated_data,
                                  ByteView plaintext);

// Every failure, including an `enc` that is not 32 bytes, is Decrypt.
Result<Bytes> hpke_open_base(ByteView enc, KeyView recipient_secret, ByteView info, ByteView associated_data,
                             ByteView ciphertext);

// The KEM's DeriveKeyPair(ikm).
X25519KeyPair hpke_derive_key_pair(ByteView ikm);

// hpke_seal_base with the ephemeral key pair derived from `ikm_e` instead of fresh randomness,
// so known-answer tests can reproduce a published exchange. Never use it to protect data.
Result<HpkeSealed> hpke_seal_base_with_ikm_for_tests(ByteView ikm_e, ByteView recipient_public, ByteView info,
                                                     ByteView associated_data, ByteView plaintext);

}  // namespace kst::crypto
