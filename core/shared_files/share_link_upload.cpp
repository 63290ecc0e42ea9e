/*
 * Reads the file twice: share_link_prepare hashes it and settles the manifest, the keys and the
 * nonce prefix, then share_link_send_chunks seals a second reading under those same values. Both
 * move the offset of the descriptor they are given, so nothing else may read through it meanwhile,
 * and it must be seekable.
 */
#include "core/shared_files/share_link_upload.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/encoding.hpp"
#include "core/base/secret.hpp"
#include "core/crypto/sha256.hpp"
#include "core/format/clip_payload.hpp"
#include "core/shared_files/share_error.hpp"
#include "core/shared_files/share_transfer.hpp"

namespace kst::shared_files {

namespace {

// Clears the file's contents from memory on every way out, including the early returns inside
// KST_TRY.
struct WipedBuffer {
  Bytes bytes;
  explicit WipedBuffer(std::size_t n) : bytes(n) {}
  ~WipedBuffer() { secure_wipe(bytes); }
};

// The hashing pass leaves the offset at the end of the file, so without this the second pass would
// read nothing. A pipe fails here.
Status rewind_file(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return share_io(errno, "rewinding the file to share");
  return ok_status();
}

}  // namespace

Result<PreparedShareLink> share_link_prepare(int file, std::string_view name, const Clock& clock) {
  KST_TRY_STATUS(rewind_file(file));
  crypto::Sha256 hash;
  std::uint64_t size = 0;
  WipedBuffer buffer(kShareUploadChunkSize);
  for (;;) {
    KST_TRY(const std::size_t n, share_read_full(file, buffer.bytes.data(), buffer.bytes.size()));
    // A short read is still hashed and counted; only a read of 0 bytes ends the loop.
    if (n == 0) break;
    hash.update(ByteView(buffer.bytes.data(), n));
    size += n;
  }
  PreparedShareLink link;
  KST_TRY(link.secret, share_secret_new());
  link.keys = share_keys_derive(crypto::key_view(link.secret));
  KST_TRY(const filesend::ChunkCipher cipher, filesend::chunk_cipher_new_random(crypto::key_view(link.keys.chunk_key)));
  // Only the prefix outlives this cipher. share_link_send_chunks builds another from the same
  // chunk key and prefix, so the chunks match the nonce_prefix named in the manifest.
  link.nonce_prefix = cipher.nonce_prefix();
  ShareManifest& m = link.manifest;
  m.filename = std::string(name);
  m.mime = std::string(format::mime_type_for_file_name(name));
  m.size = size;
  m.chunk_size = kShareUploadChunkSize;
  m.chunk_count = share_chunk_count(size, kShareUploadChunkSize);
  m.nonce_prefix = base64url_encode(link.nonce_prefix);
  m.plaintext_hash = base64url_encode(hash.finish());
  m.created_ms = static_cast<std::uint64_t>(clock.wall_ms());
  // The manifest must be complete by now, since a later change to m would not reach the sealed
  // copy.
  KST_TRY(const Bytes sealed, share_manifest_seal_with_random_nonce(crypto::key_view(link.keys.manifest_key), m));
  link.sealed_manifest_b64 = base64_encode(sealed);
  // Each chunk grows by its tag, so the total is the file size plus one tag per chunk; an empty
  // file still counts one.
  link.size_bucket = share_size_bucket(size + filesend::kChunkTagSize * m.chunk_count);
  return link;
}

Status share_link_send_chunks(int file, const PreparedShareLink& link,
                              const std::function<Status(std::uint64_t seq, bool last, ByteView sealed)>& put) {
  KST_TRY_STATUS(rewind_file(file));
  filesend::ChunkCipher cipher(crypto::key_view(link.keys.chunk_key), link.nonce_prefix);
  const ShareManifest& m = link.manifest;
  WipedBuffer buffer(m.chunk_size);
  Bytes sealed;
  crypto::Sha256 hash;
  std::uint64_t remaining = m.size;
  for (std::uint64_t seq = 0; seq < m.chunk_count; ++seq) {
    // A file of 10,000,000 bytes goes out as 4,194,288, 4,194,288 and 1,611,424. An empty file
    // makes one pass with length 0.
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, m.chunk_size));
    KST_TRY(const std::size_t got, share_read_full(file, buffer.bytes.data(), length));
    if (got != length) return share_message(kLinkFileChangedText);
    const ByteView plain(buffer.bytes.data(), length);
    hash.update(plain);
    const bool last = seq + 1 == m.chunk_count;
    if (last) {
      // The hash covers only the first m.size bytes, so one more byte is asked for to notice a
      // file that has grown.
      std::uint8_t probe = 0;
      KST_TRY(const std::size_t extra, share_read_full(file, &probe, 1));
      if (extra != 0 || base64url_encode(hash.finish()) != m.plaintext_hash) return share_message(kLinkFileChangedText);
    }
    KST_TRY_STATUS(cipher.seal_into(seq, last, plain, sealed));
    // sealed is reused for the next chunk, so put must be finished with the view when it returns.
    // A failure from put ends the upload.
    KST_TRY_STATUS(put(seq, last, sealed));
    remaining -= length;
  }
  return ok_status();
}

}  // namespace kst::shared_files
