#include "core/crypto/aead.hpp"

#include <sodium.h>

#include <algorithm>

#include "core/base/secret.hpp"
#include "core/crypto/crypto_error.hpp"

namespace kst::crypto {

static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeySize);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kAeadNonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kAeadTagSize);

Bytes crypto_aead_seal(KeyView key, NonceView nonce, ByteView associated_data, ByteView plaintext) {
  const Key32 local(key);  // wiped on return
  Bytes sealed(plaintext.size() + kAeadTagSize);
  unsigned long long sealed_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_len, plaintext.data(), plaintext.size(),
                                             associated_data.data(), associated_data.size(), nullptr, nonce.data(),
                                             local.data());
  return sealed;
}

void crypto_aead_seal_into(KeyView key, NonceView nonce, ByteView associated_data, ByteView plaintext,
                           std::span<std::uint8_t> out) {
  const Key32 local(key);
  unsigned long long sealed_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &sealed_len, plaintext.data(), plaintext.size(),
                                             associated_data.data(), associated_data.size(), nullptr, nonce.data(),
                                             local.data());
}

Status crypto_aead_open_into(KeyView key, NonceView nonce, ByteView associated_data, ByteView sealed,
                             std::span<std::uint8_t> out) {
  if (sealed.size() < kAeadTagSize || out.size() != sealed.size() - kAeadTagSize)
    return crypto_error(CryptoFailure::kDecrypt);
  const Key32 local(key);
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &plain_len, nullptr, sealed.data(), sealed.size(),
                                                 associated_data.data(), associated_data.size(), nonce.data(),
                                                 local.data()) != 0) {
    secure_wipe(out.data(), out.size());
    return crypto_error(CryptoFailure::kDecrypt);
  }
  return {};
}

Result<Bytes> crypto_aead_open(KeyView key, NonceView nonce, ByteView associated_data, ByteView sealed) {
  if (sealed.size() < kAeadTagSize) return crypto_error(CryptoFailure::kDecrypt);
  const Key32 local(key);
  Bytes plain(sealed.size() - kAeadTagSize);
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, sealed.data(), sealed.size(),
                                                 associated_data.data(), associated_data.size(), nonce.data(),
                                                 local.data()) != 0) {
    secure_wipe(plain);
    return crypto_error(CryptoFailure::kDecrypt);
  }
  return plain;
}

void crypto_aead_peek_unverified(KeyView key, NonceView nonce, ByteView ciphertext, std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), ciphertext.size());
  const Key32 local(key);
  // The sealing's key stream: block 0 keys Poly1305, the message starts at block 1.
  crypto_stream_xchacha20_xor_ic(out.data(), ciphertext.data(), n, nonce.data(), 1, local.data());
}

}  // namespace kst::crypto
