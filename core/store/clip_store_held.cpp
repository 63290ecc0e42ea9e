/*
 * Seals a large clip as a segment of its own, opens one again, and reads a clip held on disk back
 * from whichever place holds it. Reads start at held_clip_bytes_read, which either opens a segment
 * here or has the journal code authenticate and decode a whole entry. Both paths fetch their bytes
 * through fd_read_at, and nothing is kept between calls.
 */
#include "core/store/clip_store_held.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/store/clip_store_journal.hpp"

namespace kst::store {

namespace {

// The parts are joined without separators, so sealing and opening must build them here in the same
// order, or no segment authenticates.
Bytes segment_associated_data(std::string_view file_name, crypto::NonceView file_nonce, std::string_view id) {
  Bytes ad(file_name.size() + file_nonce.size() + id.size());
  auto out = std::copy(file_name.begin(), file_name.end(), ad.begin());
  out = std::copy(file_nonce.begin(), file_nonce.end(), out);
  std::copy(id.begin(), id.end(), out);
  return ad;
}

}  // namespace

Result<Bytes> clip_segment_seal(crypto::KeyView key, std::string_view file_name, crypto::NonceView file_nonce,
                                std::string_view id, ByteView clip) {
  KST_TRY(const crypto::Nonce24 nonce, to_core(crypto::random_nonce24()));
  // The nonce goes first, in clear, since opening needs it: a clip of 1,048,576 bytes becomes 24 +
  // 1,048,576 + 16 = 1,048,616.
  Bytes out(nonce.begin(), nonce.end());
  const Bytes sealed = crypto::crypto_aead_seal(key, nonce, segment_associated_data(file_name, file_nonce, id), clip);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

Result<Bytes> clip_segment_open(crypto::KeyView key, std::string_view file_name, crypto::NonceView file_nonce,
                                std::string_view id, ByteView segment) {
  // Must precede the views below, which would otherwise reach past a short segment; exactly 40
  // bytes passes, as an empty clip.
  if (segment.size() < crypto::kAeadNonceSize + crypto::kAeadTagSize)
    return core_error(CoreError::truncated(crypto::kAeadNonceSize + crypto::kAeadTagSize, segment.size()));
  return to_core(crypto::crypto_aead_open(key, crypto::NonceView(segment.data(), crypto::kAeadNonceSize),
                                          segment_associated_data(file_name, file_nonce, id),
                                          segment.subspan(crypto::kAeadNonceSize)));
}

Result<Bytes> fd_read_at(int fd, std::uint64_t offset, std::uint64_t size) {
  Bytes out(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < out.size()) {
    // pread may return less than asked, hence the loop, and leaves the shared descriptor's
    // position alone.
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core_error(CoreError::from_errno(errno));
    // End of file before `size` bytes: 60 of 100 is an error, never a short result.
    if (n == 0) return core_error(CoreError::truncated(out.size(), got));
    got += static_cast<std::size_t>(n);
  }
  return out;
}

Result<Bytes> held_clip_bytes_read(crypto::KeyView key, std::string_view file_name, std::string_view id,
                                   const HeldClipBytes& held) {
  if (!held.file || !held.file->valid()) return core_error(CoreError::plain(CoreErrorCode::kIo));
  if (!held.in_journal) {
    // A segment's size counts the clip alone, so nonce and tag are added; a journal entry's is
    // already its sealed length.
    KST_TRY(const Bytes segment, fd_read_at(held.file->get(), held.offset, clip_segment_bytes(held.size)));
    return clip_segment_open(key, file_name, held.store_nonce, id, segment);
  }
  KST_TRY(ClipStoreJournalEntry entry,
          clip_store_journal_entry_read(held.file->get(), key, held.store_nonce, held.offset, held.size, held.index));
  // Authentication covers the entry's index, not this id, so the record must still be matched.
  for (auto& r : entry.put)
    if (r.id == id && !r.tombstoned) return std::move(r.kst_bytes);
  return core_error(CoreError::malformed_clip_store("the journal entry does not hold the clip"));
}

Bytes clip_head_of(ByteView clip) {
  const auto lf = std::find(clip.begin(), clip.end(), std::uint8_t{0x0A});
  if (lf == clip.end()) return {};
  return Bytes(clip.begin(), lf + 1);
}

}  // namespace kst::store
