#pragma once
// HPKE (RFC 9180), base and auth modes, single shot, for one suite: DHKEM(X25519, HKDF-SHA256) (0x0020),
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

// Auth mode (mode_auth, 0x02): the seal is also bound to the sender's static key, so only the
// holder of `sender_secret` can make a ciphertext that opens under its public key. Failures as
// in base mode; an opener given a sender key that is not 32 bytes fails with Decrypt.
Result<HpkeSealed> hpke_seal_auth(ByteView recipient_public, KeyView sender_secret, ByteView info,
                                  ByteView associated_data, ByteView plaintext);
Result<Bytes> hpke_open_auth(ByteView enc, KeyView recipient_secret, ByteView sender_public, ByteView info,
                             ByteView associated_data, ByteView ciphertext);
// For known-answer tests only, like the base-mode form.
Result<HpkeSealed> hpke_seal_auth_with_ikm_for_tests(ByteView ikm_e, ByteView recipient_public, KeyView sender_secret,
                                                     ByteView info, ByteView associated_data, ByteView plaintext);

}  // namespace kst::crypto
