/*
 * Prepares a file for sending, streams it as sealed chunks and checks it on arrival. Preparation
 * reads the whole file once for its size and hash, then rewinds the descriptor. Sending reads it
 * again through that descriptor and holds the last chunk back until the second hash matches the
 * first. The receiver asks for chunks in order and writes each as it is opened, so the check of
 * the whole file comes after its bytes were handed on. Both sides build the chunk cipher from the
 * content key and nonce prefix made in preparation.
 */
#include "core/shared_files/share_transfer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include "core/base/secret.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/sha256.hpp"
#include "core/filesend/chunk_cipher.hpp"
#include "core/format/clip_payload.hpp"
#include "core/format/fd_write.hpp"
#include "core/shared_files/share_error.hpp"

namespace kst::shared_files {

namespace {

constexpr std::string_view kEndedEarly = "The file stream ended early.";

// A 1 MiB buffer that is wiped on every way out.
struct ChunkBuffer {
  Bytes bytes = Bytes(kShareChunkSize);
  ~ChunkBuffer() { secure_wipe(bytes); }
};

bool same_time(const struct stat& a, const struct stat& b) {
  // Nanoseconds count too, so a rewrite of the same length within one second can still show.
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

// Has to be called before the transfer is moved into shared_transfer_send.
Download SharedTransfer::download() const {
  Download d;
  d.transfer_id = transfer_id;
  d.manifest = manifest;
  std::copy(content_key.bytes, content_key.bytes + 32, d.content_key.begin());
  return d;
}

Result<SharedTransfer> shared_transfer_prepare(ShareFd file, std::string transfer_id, std::string_view name,
                                               const KeepGoing& keep_going) {
  struct stat before {};
  if (::fstat(file.get(), &before) != 0) return share_io(errno, "reading the shared file");
  // The descriptor came from a walk that never follows links, so a link cannot be here; a folder
  // or anything but a plain file is refused all the same, each with what it is.
  if (S_ISDIR(before.st_mode)) return share_message(kFolderNotFileText);
  if (S_ISLNK(before.st_mode)) return share_message(kLinkNotFileText);
  if (!S_ISREG(before.st_mode)) return share_message(kNotPlainFileText);
  // A file of exactly 1 TiB still passes.
  if (static_cast<std::uint64_t>(before.st_size) > kShareFileMax) return share_message(kTooLargeText);
  ChunkBuffer buffer;
  crypto::Sha256 hash;
  std::uint64_t total = 0;
  for (;;) {
    if (!keep_going()) return share_access_removed();
    KST_TRY(const std::size_t n, share_read_full(file.get(), buffer.bytes.data(), buffer.bytes.size()));
    if (n == 0) break;
    hash.update(ByteView(buffer.bytes.data(), n));
    total += n;
    // Checked on each round, since a file that keeps growing could otherwise be read without end.
    if (total > kShareFileMax) return share_file_changed();
    // share_read_full comes back short just at the end of the file. A 2.5 MiB file ends here on
    // its third read; one of exactly 2 MiB needs a third read that returns 0.
    if (n < buffer.bytes.size()) break;
  }
  struct stat after {};
  if (::fstat(file.get(), &after) != 0) return share_io(errno, "reading the shared file");
  // The bytes read must equal the size both before and after the scan, and the modification time
  // must not have moved; otherwise the hash may mix two states of the file.
  if (total != static_cast<std::uint64_t>(before.st_size) || total != static_cast<std::uint64_t>(after.st_size) ||
      !same_time(before, after))
    return share_file_changed();
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return share_io(errno, "rewinding the shared file");

  SharedTransfer t;
  t.transfer_id = std::move(transfer_id);
  t.manifest.filename = std::string(name);
  t.manifest.mime = std::string(format::mime_type_for_file_name(name));
  t.manifest.size = total;
  t.manifest.plaintext_hash = hash.finish();
  // Prefix and key are drawn anew for each transfer, even of the same file, so chunk numbers can
  // start at 0 again without repeating a nonce under one key.
  KST_TRY(t.manifest.nonce_prefix, crypto::random_bytes12());
  KST_TRY_STATUS(crypto::random_fill(t.content_key.span()));
  t.file = std::move(file);
  return t;
}

// The transfer is taken by value, so its descriptor is closed on every return.
Status shared_transfer_send(SharedTransfer transfer, ChunkSink& sink, const KeepGoing& keep_going,
                            const Progress& progress) {
  filesend::ChunkCipher cipher(crypto::key_view(transfer.content_key), transfer.manifest.nonce_prefix);
  const std::uint64_t size = transfer.manifest.size;
  std::uint64_t remaining = size;
  ChunkBuffer buffer;
  Bytes sealed;
  crypto::Sha256 hash;
  // There is no end condition because an empty file still sends one chunk: length 0 equals
  // remaining 0, so seq 0 is the last. A file of 2.5 MiB sends two full chunks and a last one of
  // 524,288 bytes; one of 2 MiB ends with a full chunk.
  for (std::uint64_t seq = 0;; ++seq) {
    if (!keep_going()) return share_access_removed();
    const auto length = static_cast<std::size_t>(std::min(remaining, kShareChunkSize));
    KST_TRY(const std::size_t got, share_read_full(transfer.file.get(), buffer.bytes.data(), length));
    if (got < length) return share_file_changed();
    const ByteView plain(buffer.bytes.data(), length);
    hash.update(plain);
    const bool last = length == remaining;
    if (last) {
      // Looks for a byte past the listed size, which the hash of the listed length alone would
      // miss. Both tests run before the last chunk is sealed, so a changed file never reaches the
      // receiver complete.
      std::uint8_t probe = 0;
      KST_TRY(const std::size_t extra, share_read_full(transfer.file.get(), &probe, 1));
      if (extra != 0 || hash.finish() != transfer.manifest.plaintext_hash) return share_file_changed();
    }
    KST_TRY_STATUS(cipher.seal_into(seq, last, plain, sealed));
    KST_TRY_STATUS(sink.write(seq, last, sealed));
    remaining -= length;
    if (progress) progress(size - remaining, size);
    if (last) return sink.finish();
  }
}

Status shared_download_verify(const Download& download, ChunkSource& source,
                              const std::function<Status(ByteView)>& write, const KeepGoing& keep_going,
                              const Progress& progress, const ChunkWait& wait) {
  const filesend::Manifest& m = download.manifest;
  // Bounds the size before the rounding below, whose sum could otherwise wrap.
  if (m.size > kShareFileMax) return share_message(kTooLargeText);
  const crypto::Key32 key{ByteView(download.content_key)};
  filesend::ChunkCipher cipher(crypto::key_view(key), m.nonce_prefix);
  // Rounded up, with one chunk for an empty file: 0 bytes gives 1, 1,048,576 gives 1 and 1,048,577
  // gives 2.
  const std::uint64_t count = std::max<std::uint64_t>(1, (m.size + kShareChunkSize - 1) / kShareChunkSize);
  std::uint64_t received = 0;
  bool saw_last = false;
  crypto::Sha256 hash;
  Bytes plain;
  for (std::uint64_t seq = 0; seq < count; ++seq) {
    // Taken anew for each chunk, so the limit covers the wait for one chunk and not the whole
    // download.
    const auto asked = wait.clock.monotonic();
    SourceChunk chunk;
    for (;;) {
      if (!keep_going()) return share_access_removed();
      KST_TRY(chunk, source.chunk(seq));
      if (chunk.state == SourceChunk::State::kReady) break;
      if (chunk.state == SourceChunk::State::kEnded) return share_message(kEndedEarly);
      if (wait.clock.monotonic() - asked >= wait.limit) return share_message(kEndedEarly);
      wait.sleep(wait.poll);
    }
    // Derived from the manifest's size; the source has no say in which chunk is the last.
    const bool last = seq + 1 == count;
    KST_TRY_STATUS(cipher.open_into(seq, last, chunk.sealed, plain));
    const std::uint64_t expected = std::min(m.size - received, kShareChunkSize);
    if (plain.size() != expected) {
      secure_wipe(plain);
      return share_message("The file stream size does not match.");
    }
    // The result is held until the plain bytes are hashed and wiped, so a failed write does not
    // leave them in the buffer.
    Status written = write(plain);
    hash.update(plain);
    secure_wipe(plain);
    KST_TRY_STATUS(std::move(written));
    received += expected;
    saw_last = last;
    if (progress) progress(received, m.size);
  }
  if (received != m.size || !saw_last || !cipher.closed() || hash.finish() != m.plaintext_hash)
    return share_message("The downloaded file failed integrity verification.");
  return ok_status();
}

Result<std::size_t> share_read_full(int fd, std::uint8_t* out, std::size_t want) {
  const std::optional<std::size_t> got = format::fd_read_full(fd, std::span(out, want));
  // The end of the file is a success with a smaller count, 0 included; callers compare the count
  // themselves.
  if (!got) return share_io(errno, "reading the file");
  return *got;
}

std::uint64_t share_size_bucket(std::uint64_t count) {
  constexpr std::uint64_t kBucket = 65'536;
  // 0 and 65,536 both give 65,536, while 65,537 gives 131,072.
  std::uint64_t q = count / kBucket + (count % kBucket != 0 ? 1 : 0);
  if (q == 0) q = 1;
  return q * kBucket;
}

}  // namespace kst::shared_files
