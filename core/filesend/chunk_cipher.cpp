/*
 * Seals and opens the numbered chunks of a stream with AES-256-GCM, tying each chunk to its
 * position and to whether it is the last. The `ChunkCipher` methods check the order, run the
 * cipher and only then advance, so a failed chunk leaves the state unchanged. The in-place
 * functions keep no state, so their caller must keep the order and never seal two chunks with the
 * same key, prefix and number.
 */
#include "core/filesend/chunk_cipher.hpp"

#include <limits>

#include "core/base/secret.hpp"
#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"

namespace kst::filesend {
namespace {

Error out_of_order() { return core_error(CoreError::plain(CoreErrorCode::kChunkOutOfOrder)); }

// XORs the big-endian number into the last eight bytes, so different numbers under one prefix give
// different nonces, which GCM depends on. Number 1 flips the lowest bit of byte 11, number 256
// that of byte 10.
std::array<std::uint8_t, 12> chunk_nonce(const NoncePrefix& prefix, std::uint64_t seq) {
  std::array<std::uint8_t, 12> nonce = prefix;
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  return nonce;
}

// Authenticating the last flag means a middle chunk cannot pass as the end of a stream cut short.
std::array<std::uint8_t, 9> chunk_ad(std::uint64_t seq, bool last) {
  std::array<std::uint8_t, 9> ad{};
  for (int i = 0; i < 8; ++i) ad[i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  ad[8] = last ? 1 : 0;
  return ad;
}

}  // namespace

ChunkCipher::ChunkCipher(crypto::KeyView content_key, const NoncePrefix& prefix, std::uint64_t next_seq)
    : cipher_(content_key), prefix_(prefix), next_seq_(next_seq) {}

Status ChunkCipher::check_order(std::uint64_t seq) const {
  // The largest sequence number has no successor, so it is never accepted.
  if (closed_ || seq != next_seq_ || seq == std::numeric_limits<std::uint64_t>::max()) return out_of_order();
  return {};
}

void ChunkCipher::advance(std::uint64_t seq, bool last) {
  // Cannot wrap, since `check_order` has refused the largest number.
  next_seq_ = seq + 1;
  if (last) closed_ = true;
}

Result<Bytes> ChunkCipher::seal(std::uint64_t seq, bool last, ByteView plaintext) {
  KST_TRY_STATUS(check_order(seq));
  Bytes out = cipher_.seal(chunk_nonce(prefix_, seq), chunk_ad(seq, last), plaintext);
  advance(seq, last);
  return out;
}

Result<Bytes> ChunkCipher::open(std::uint64_t seq, bool last, ByteView sealed) {
  KST_TRY_STATUS(check_order(seq));
  auto plain = cipher_.open(chunk_nonce(prefix_, seq), chunk_ad(seq, last), sealed);
  if (!plain.ok()) return core_error(CoreError::plain(CoreErrorCode::kChunkAuth));
  advance(seq, last);
  return plain;
}

Status ChunkCipher::seal_into(std::uint64_t seq, bool last, ByteView plaintext, Bytes& out) {
  KST_TRY_STATUS(check_order(seq));
  out.resize(plaintext.size() + kChunkTagSize);
  cipher_.seal_into(chunk_nonce(prefix_, seq), chunk_ad(seq, last), plaintext, out);
  advance(seq, last);
  return {};
}

Status ChunkCipher::open_into(std::uint64_t seq, bool last, ByteView sealed, Bytes& out) {
  KST_TRY_STATUS(check_order(seq));
  // Must come before the subtraction below, which would wrap for a shorter input.
  if (sealed.size() < kChunkTagSize) return core_error(CoreError::plain(CoreErrorCode::kChunkAuth));
  out.resize(sealed.size() - kChunkTagSize);
  if (!cipher_.open_into(chunk_nonce(prefix_, seq), chunk_ad(seq, last), sealed, out).ok())
    return core_error(CoreError::plain(CoreErrorCode::kChunkAuth));
  advance(seq, last);
  return {};
}

// Finds the last flag by trial. The second `open` can reuse the number because a failed
// authentication does not advance; an order error is returned at once.
Result<ChunkCipher::Opened> ChunkCipher::open_any(std::uint64_t seq, ByteView sealed) {
  auto middle = open(seq, false, sealed);
  if (middle.ok()) return Opened{std::move(*middle), false};
  if (core_error_of(middle.error()).code != CoreErrorCode::kChunkAuth) return std::move(middle).error();
  KST_TRY(Bytes plain, open(seq, true, sealed));
  return Opened{std::move(plain), true};
}

// The buffer holds the plaintext followed by `kChunkTagSize` spare bytes; a buffer of just that
// size seals an empty chunk.
Status chunk_seal_in_place(const crypto::Aes256Gcm& gcm, const NoncePrefix& prefix, std::uint64_t seq, bool last,
                           std::span<std::uint8_t> buffer) {
  if (seq == std::numeric_limits<std::uint64_t>::max() || buffer.size() < kChunkTagSize) return out_of_order();
  gcm.seal_into(chunk_nonce(prefix, seq), chunk_ad(seq, last), buffer.first(buffer.size() - kChunkTagSize), buffer);
  return {};
}

Status chunk_open_in_place(const crypto::Aes256Gcm& gcm, const NoncePrefix& prefix, std::uint64_t seq, bool last,
                           std::span<std::uint8_t> buffer) {
  if (seq == std::numeric_limits<std::uint64_t>::max()) return out_of_order();
  if (buffer.size() < kChunkTagSize) return core_error(CoreError::plain(CoreErrorCode::kChunkAuth));
  if (!gcm.open_into(chunk_nonce(prefix, seq), chunk_ad(seq, last), buffer, buffer.first(buffer.size() - kChunkTagSize))
           .ok()) {
    // The buffer may hold unauthenticated output by now, so the sealed chunk is lost too and a
    // retry needs a new copy.
    secure_wipe(buffer);
    return core_error(CoreError::plain(CoreErrorCode::kChunkAuth));
  }
  return {};
}

Result<ChunkCipher> chunk_cipher_new_random(crypto::KeyView content_key) {
  auto prefix = crypto::random_bytes12();
  if (!prefix.ok()) return to_core_error(std::move(prefix).error());
  return ChunkCipher(content_key, *prefix);
}

}  // namespace kst::filesend
