#pragma once
// AES-256-GCM (NIST SP 800-38D) with 96-bit nonces and 128-bit tags. An Aes256Gcm is keyed once
// and then seals and opens any number of messages; it is safe to use from several threads at
// once, since each call keeps its running state on its own stack. The key schedule is wiped when
// the object is released.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::crypto {

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
using GcmNonceView = std::span<const std::uint8_t, kGcmNonceSize>;

class Aes256Gcm {
 public:
  explicit Aes256Gcm(KeyView key);
  ~Aes256Gcm();
  Aes256Gcm(Aes256Gcm&&) noexcept;
  Aes256Gcm(const Aes256Gcm&) = delete;
  Aes256Gcm& operator=(const Aes256Gcm&) = delete;

  // Ciphertext (as long as the plaintext) followed by the 16-byte tag.
  Bytes seal(GcmNonceView nonce, ByteView associated_data, ByteView plaintext) const;
  // Writes plaintext.size() + 16 bytes to `out`, which must be that long; `out` may begin at the
  // plaintext's own first byte (sealing in place).
  void seal_into(GcmNonceView nonce, ByteView associated_data, ByteView plaintext, std::span<std::uint8_t> out) const;

  // Every failure (changed byte, wrong key, nonce or associated data, fewer than 16 bytes) is the
  // Decrypt failure; no partial plaintext is returned.
  Result<Bytes> open(GcmNonceView nonce, ByteView associated_data, ByteView sealed) const;
  // Writes sealed.size() - 16 bytes to `out`, which must be that long and may begin at the sealed
  // bytes' first byte (opening in place); on failure `out` is zeroed.
  Status open_into(GcmNonceView nonce, ByteView associated_data, ByteView sealed, std::span<std::uint8_t> out) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kst::crypto
