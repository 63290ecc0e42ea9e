#pragma once
// A large clip's sealed bytes left on disk while the clip store keeps only its record: where they
// lie (an entry of clip_store.enc.journal, or a segment of clip_store.enc sealed on its own), in a
// file held open, so that a whole write, the journal's removal or another writer's replacement of
// the name never takes them away while a record still points at them.
//
// A segment of clip_store.enc is a 24-byte nonce and the XChaCha20-Poly1305 sealing of the clip's
// bytes, bound to the file name, the nonce of the file it is in and the clip's id.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/base/unique_fd.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/key.hpp"

namespace kst::store {

// Clips whose sealed bytes reach this size are held on disk only. Below it the bytes stay with the
// record: a small clip costs less in memory than a read would.
inline constexpr std::size_t kClipStoreHeldFrom = std::size_t{1} << 20;

struct HeldClipBytes {
  std::shared_ptr<const UniqueFd> file;
  bool in_journal = false;
  std::uint64_t offset = 0;      // a journal entry's length field, or a segment's nonce
  std::uint64_t size = 0;        // the entry's sealed length, or the segment's clip bytes
  std::uint64_t index = 0;       // a journal entry's index
  std::uint64_t clip_bytes = 0;  // the clip's own byte count
  crypto::Nonce24 store_nonce{};
  Bytes head;  // the clip file's header line and its line feed, for what needs only the header
};

// The bytes a segment takes in the file for a clip of `size` bytes.
inline constexpr std::uint64_t clip_segment_bytes(std::uint64_t size) {
  return crypto::kAeadNonceSize + size + crypto::kAeadTagSize;
}

Result<Bytes> clip_segment_seal(crypto::KeyView key, std::string_view file_name, crypto::NonceView file_nonce,
                                std::string_view id, ByteView clip);
Result<Bytes> clip_segment_open(crypto::KeyView key, std::string_view file_name, crypto::NonceView file_nonce,
                                std::string_view id, ByteView segment);

// The clip's bytes read back and authenticated.
Result<Bytes> held_clip_bytes_read(crypto::KeyView key, std::string_view file_name, std::string_view id,
                                   const HeldClipBytes& held);

// `size` bytes of `fd` from `offset`: all of them, or an error.
Result<Bytes> fd_read_at(int fd, std::uint64_t offset, std::uint64_t size);

// The header line of a sealed clip file, with its line feed (empty when it has none).
Bytes clip_head_of(ByteView clip);

}  // namespace kst::store
