#include "core/crypto/aes_gcm.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <array>
#include <cstring>

#include "core/base/secret.hpp"
#include "core/crypto/crypto_error.hpp"

namespace kst::crypto {

// GnuTLS's AEAD interface, because it dispatches to the processor's AES and carry-less multiply
// instructions where they exist (three times nettle's generic GCM here) and falls back to
// nettle where they do not. A GnuTLS handle keeps a message's running state, so each call keys
// a handle of its own (a few hundred nanoseconds) and calls may share one Aes256Gcm.
struct Aes256Gcm::State {
  Key32 key;
};

namespace {

class Handle {
 public:
  explicit Handle(const Key32& key) {
    gnutls_datum_t k{const_cast<unsigned char*>(key.data()), static_cast<unsigned>(key.size())};
    ok_ = gnutls_aead_cipher_init(&h_, GNUTLS_CIPHER_AES_256_GCM, &k) == 0;
  }
  ~Handle() {
    if (ok_) gnutls_aead_cipher_deinit(h_);  // wipes the key schedule
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return ok_; }
  gnutls_aead_cipher_hd_t get() const { return h_; }

 private:
  gnutls_aead_cipher_hd_t h_{};
  bool ok_ = false;
};

}  // namespace

Aes256Gcm::Aes256Gcm(KeyView key) : state_(std::make_unique<State>()) { state_->key = Key32(key); }

Aes256Gcm::~Aes256Gcm() = default;
Aes256Gcm::Aes256Gcm(Aes256Gcm&&) noexcept = default;

void Aes256Gcm::seal_into(GcmNonceView nonce, ByteView associated_data, ByteView plaintext,
                          std::span<std::uint8_t> out) const {
  const Handle h(state_->key);
  std::size_t sealed = out.size();
  std::uint8_t none = 0;
  const std::uint8_t* const src = plaintext.empty() ? &none : plaintext.data();
  // Keying AES-256-GCM, and sealing into a buffer of the right length, fail only on a broken
  // library; the output is then zeros, which no receiver opens.
  if (!h.ok() ||
      gnutls_aead_cipher_encrypt(h.get(), nonce.data(), nonce.size(), associated_data.data(), associated_data.size(),
                                 kGcmTagSize, src, plaintext.size(), out.data(), &sealed) != 0)
    secure_wipe(out);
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
  const Handle h(state_->key);
  std::size_t plain = out.size();
  // An empty plaintext still has a place to point at.
  std::uint8_t none = 0;
  std::uint8_t* const dst = out.empty() ? &none : out.data();
  if (!h.ok() ||
      gnutls_aead_cipher_decrypt(h.get(), nonce.data(), nonce.size(), associated_data.data(), associated_data.size(),
                                 kGcmTagSize, sealed.data(), sealed.size(), dst, &plain) != 0 ||
      plain != out.size()) {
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

}  // namespace kst::crypto
