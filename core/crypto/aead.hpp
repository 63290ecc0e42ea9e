#pragma once
// XChaCha20-Poly1305: 32-byte key, 24-byte nonce, associated data, 16-byte tag. Sealed bytes are
// the ciphertext followed by the tag; the nonce is stored by each format itself, and every
// sealing must use a fresh random nonce (random_nonce24).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::crypto {

inline constexpr std::size_t kAeadNonceSize = 24;
inline constexpr std::size_t kAeadTagSize = 16;

using Nonce24 = std::array<std::uint8_t, kAeadNonceSize>;
using NonceView = std::span<const std::uint8_t, kAeadNonceSize>;

// Returns plaintext.size() + 16 bytes. Cannot fail for any message the system seals.
Bytes crypto_aead_seal(KeyView key, NonceView nonce, ByteView associated_data, ByteView plaintext);

// The same into `out`, exactly plaintext.size() + 16 bytes (for a caller that keeps one buffer
// across many messages).
void crypto_aead_seal_into(KeyView key, NonceView nonce, ByteView associated_data, ByteView plaintext,
                           std::span<std::uint8_t> out);

// Verifies and decrypts. Every failure (wrong key, nonce or associated data, a changed byte, fewer
// than 16 bytes) is the Decrypt failure, with no detail; no partial plaintext is returned.
Result<Bytes> crypto_aead_open(KeyView key, NonceView nonce, ByteView associated_data, ByteView sealed);
// The same into `out`, exactly sealed.size() - 16 bytes; on a failure `out` holds zeros.
Status crypto_aead_open_into(KeyView key, NonceView nonce, ByteView associated_data, ByteView sealed,
                             std::span<std::uint8_t> out);

// The first bytes of the plaintext of `ciphertext` (sealed bytes, or their beginning), as many as
// both it and `out` hold, NOT authenticated: only a hint where in damaged bytes a sealing may begin, so
// that the opening above is tried there. Never use what it gives as data.
void crypto_aead_peek_unverified(KeyView key, NonceView nonce, ByteView ciphertext, std::span<std::uint8_t> out);

}  // namespace kst::crypto
