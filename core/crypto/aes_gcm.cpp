#include "core/crypto/aes_gcm.hpp"

#include <nettle/aes.h>
#include <nettle/gcm.h>

#include <array>
#include <cstring>

#include "core/base/secret.hpp"
#include "core/crypto/crypto_error.hpp"

namespace kst::crypto {

// The expanded key and the hash subkey's tables; read-only once set, so calls may share it.
struct Aes256Gcm::State {
  gcm_key key;
  aes256_ctx cipher;
  ~State() {
    secure_wipe(&key, sizeof key);
    secure_wipe(&cipher, sizeof cipher);
  }
};

namespace {

auto* const kAesEncrypt = reinterpret_cast<nettle_cipher_func*>(&nettle_aes256_encrypt);

// A message's running state, wiped when the call ends.
struct Running {
  gcm_ctx ctx;
  ~Running() { secure_wipe(&ctx, sizeof ctx); }
};

}  // namespace

Aes256Gcm::Aes256Gcm(KeyView key) : state_(std::make_unique<State>()) {
  aes256_set_encrypt_key(&state_->cipher, key.data());
  gcm_set_key(&state_->key, &state_->cipher, kAesEncrypt);
}

Aes256Gcm::~Aes256Gcm() = default;
Aes256Gcm::Aes256Gcm(Aes256Gcm&&) noexcept = default;
Aes256Gcm& Aes256Gcm::operator=(Aes256Gcm&&) noexcept = default;

void Aes256Gcm::seal_into(GcmNonceView nonce, ByteView associated_data, ByteView plaintext,
                          std::span<std::uint8_t> out) const {
  Running r;
  gcm_set_iv(&r.ctx, &state_->key, nonce.size(), nonce.data());
  gcm_update(&r.ctx, &state_->key, associated_data.size(), associated_data.data());
  gcm_encrypt(&r.ctx, &state_->key, &state_->cipher, kAesEncrypt, plaintext.size(), out.data(), plaintext.data());
  gcm_digest(&r.ctx, &state_->key, &state_->cipher, kAesEncrypt, kGcmTagSize, out.data() + plaintext.size());
}

Bytes Aes256Gcm::seal(GcmNonceView nonce, ByteView associated_data, ByteView plaintext) const {
  Bytes out(plaintext.size() + kGcmTagSize);
  seal_into(nonce, associated_data, plaintext, out);
  return out;
}

Status Aes256Gcm::open_into(GcmNonceView nonce, ByteView associated_data, ByteView sealed,
                            std::span<std::uint8_t> out) const {
  if (sealed.size() < kGcmTagSize || out.size() != sealed.size() - kGcmTagSize) {
    secure_wipe(out);
    return crypto_error(CryptoFailure::kDecrypt);
  }
  const std::size_t n = out.size();
  Running r;
  gcm_set_iv(&r.ctx, &state_->key, nonce.size(), nonce.data());
  gcm_update(&r.ctx, &state_->key, associated_data.size(), associated_data.data());
  gcm_decrypt(&r.ctx, &state_->key, &state_->cipher, kAesEncrypt, n, out.data(), sealed.data());
  std::array<std::uint8_t, kGcmTagSize> tag{};
  gcm_digest(&r.ctx, &state_->key, &state_->cipher, kAesEncrypt, kGcmTagSize, tag.data());
  if (!constant_time_equal(tag, sealed.subspan(n))) {
    secure_wipe(out);
    return crypto_error(CryptoFailure::kDecrypt);
  }
  return {};
}

Result<Bytes> Aes256Gcm::open(GcmNonceView nonce, ByteView associated_data, ByteView sealed) const {
  if (sealed.size() < kGcmTagSize) return crypto_error(CryptoFailure::kDecrypt);
  Bytes out(sealed.size() - kGcmTagSize);
  auto st = open_into(nonce, associated_data, sealed, out);
  if (!st.ok()) return std::move(st).error();
  return out;
}

Bytes aes256gcm_seal(KeyView key, GcmNonceView nonce, ByteView associated_data, ByteView plaintext) {
  return Aes256Gcm(key).seal(nonce, associated_data, plaintext);
}

Result<Bytes> aes256gcm_open(KeyView key, GcmNonceView nonce, ByteView associated_data, ByteView sealed) {
  return Aes256Gcm(key).open(nonce, associated_data, sealed);
}

}  // namespace kst::crypto
