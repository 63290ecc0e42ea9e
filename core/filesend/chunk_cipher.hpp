#pragma once
// The per-transfer chunk cipher: AES-256-GCM under the transfer's content key, one seal per chunk.
// Each chunk is bound to its place in the file and to whether it ends the file:
//   nonce = nonce prefix with bytes 4..11 XOR seq (big-endian)
//   associated data = seq (8 bytes big-endian) || last (1 byte)
// so a reordered, repeated, dropped or appended chunk, or a file cut at a chunk boundary, does
// not open. The cipher accepts exactly one sequence number next and nothing after the last chunk;
// a failed call changes neither, so the same chunk can be tried again.

#include <array>
#include <cstdint>
#include <span>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/aes_gcm.hpp"
#include "core/crypto/key.hpp"

namespace kst::filesend {

using NoncePrefix = std::array<std::uint8_t, 12>;

inline constexpr std::size_t kChunkTagSize = 16;

class ChunkCipher {
 public:
  ChunkCipher(crypto::KeyView content_key, const NoncePrefix& prefix, std::uint64_t next_seq = 0);

  // ChunkOutOfOrder when closed or `seq` is not next; Encrypt never in practice.
  Result<Bytes> seal(std::uint64_t seq, bool last, ByteView plaintext);
  // ChunkOutOfOrder as for seal; ChunkAuth for every chunk that does not verify under (seq, last).
  Result<Bytes> open(std::uint64_t seq, bool last, ByteView sealed);
  // The same into buffers the caller keeps across chunks (no allocation per chunk): `out` is
  // resized to the plaintext + 16 bytes / the plaintext.
  Status seal_into(std::uint64_t seq, bool last, ByteView plaintext, Bytes& out);
  Status open_into(std::uint64_t seq, bool last, ByteView sealed, Bytes& out);
  struct Opened {
    Bytes plaintext;
    bool last = false;
  };
  // For routes that do not carry the last flag: tries "not last", then "last".
  Result<Opened> open_any(std::uint64_t seq, ByteView sealed);

  std::uint64_t next_seq() const { return next_seq_; }
  bool closed() const { return closed_; }
  const NoncePrefix& nonce_prefix() const { return prefix_; }

 private:
  Status check_order(std::uint64_t seq) const;
  void advance(std::uint64_t seq, bool last);

  crypto::Aes256Gcm cipher_;
  NoncePrefix prefix_;
  std::uint64_t next_seq_;
  bool closed_ = false;
};

// One chunk sealed or opened in place, for loops that take the sequence number from the chunk's
// place in the file and run several chunks at once on one shared key (the loop's order is then
// the only order check). Sealing: `buffer` holds the plaintext and 16 spare bytes for the tag.
// Opening: `buffer` holds the sealed chunk; its first size - 16 bytes become the plaintext, and
// every failure (ChunkAuth) leaves it zeroed. The largest sequence number is ChunkOutOfOrder.
Status chunk_seal_in_place(const crypto::Aes256Gcm& gcm, const NoncePrefix& prefix, std::uint64_t seq, bool last,
                           std::span<std::uint8_t> buffer);
Status chunk_open_in_place(const crypto::Aes256Gcm& gcm, const NoncePrefix& prefix, std::uint64_t seq, bool last,
                           std::span<std::uint8_t> buffer);

// A cipher at sequence 0 under a fresh random nonce prefix (Random when the system has none).
Result<ChunkCipher> chunk_cipher_new_random(crypto::KeyView content_key);

}  // namespace kst::filesend
