#include "core/filesend/live_save.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "core/base/ordered_pipeline.hpp"
#include "core/base/unique_fd.hpp"
#include "core/crypto/aes_gcm.hpp"
#include "core/error/core_error.hpp"
#include "core/filesend/lan_offer.hpp"
#include "core/filesend/lan_offer_receive.hpp"
#include "core/format/fd_write.hpp"

namespace kst::filesend {
namespace {

Error errno_error() { return core_error(CoreError::from_errno(errno)); }

// Exactly out.size() bytes; short of that is UnexpectedEof.
Status read_exactly(int fd, std::span<std::uint8_t> out) {
  const std::optional<std::size_t> got = format::fd_read_full(fd, out);
  if (!got) return errno_error();
  if (*got < out.size())
    return core_error(CoreError::from_io(io_failure(IoKind::kUnexpectedEof, "failed to fill whole buffer")));
  return {};
}

}  // namespace

LiveSave::LiveSave(int fd, std::filesystem::path temp, Publish publish, Saved saved, std::filesystem::path note)
    : fd_(fd), temp_(std::move(temp)), note_(std::move(note)), publish_(std::move(publish)), saved_(std::move(saved)) {}

LiveSave::~LiveSave() {
  if (fd_ >= 0) ::close(fd_);
  std::error_code ignored;
  if (!temp_.empty()) std::filesystem::remove(temp_, ignored);
  if (!note_.empty()) std::filesystem::remove(note_, ignored);
}

Status LiveSave::catch_up(const std::filesystem::path& spool, crypto::KeyView key, const NoncePrefix& prefix,
                          std::uint32_t chunk_size, std::uint64_t size, std::uint64_t chunks) {
  const UniqueFd in(::open(spool.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return errno_error();
  (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const crypto::Aes256Gcm gcm(key);
  const std::uint64_t n = offer_chunk_count(size, chunk_size);
  // The receipt's reads wait while this runs (its pipeline is full), so the chunks are opened on
  // workers, between the spool's reads and the appends here, as the receipt itself opens them.
  PipelineStages stages{[&](std::uint64_t i, Bytes& sealed) {
                          sealed.resize(offer_chunk_plain_size(size, chunk_size, i) + kChunkTagSize);
                          return read_exactly(in.get(), sealed);
                        },
                        [&](std::uint64_t i, Bytes& sealed) -> Status {
                          KST_TRY_STATUS(chunk_open_in_place(gcm, prefix, i, i + 1 == n, sealed));
                          sealed.resize(sealed.size() - kChunkTagSize);
                          return {};
                        },
                        [&](std::uint64_t, Bytes& plain) { return append(plain); }};
  OrderedPipeline pipeline(pipeline_shape(kOfferChunkWorkersMax, /*caller_drains=*/true), std::move(stages));
  KST_TRY_STATUS(pipeline.run(0, chunks).status);
  started_ = true;
  return {};
}

Status LiveSave::append(ByteView plain) {
  if (!format::fd_write_all(fd_, as_text(plain))) return errno_error();
  // Hashed once written, from the bytes in hand: a failed write leaves the hash at the bytes on
  // disk, which a resumed receipt cuts the file back to.
  hash_.update(plain);
  // The write-back of what is written starts now, without waiting for it (a hint: failures are
  // the closing flush's), so that flush finds little left to write.
  (void)::sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(plain.size()), SYNC_FILE_RANGE_WRITE);
  written_ += plain.size();
  started_ = true;
  return {};
}

Status LiveSave::cut_back(std::uint64_t bytes) {
  if (bytes != written_) return core_error(CoreError::truncated(bytes, written_));
  if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) return errno_error();
  if (::lseek(fd_, static_cast<off_t>(bytes), SEEK_SET) < 0) return errno_error();
  return {};
}

Result<std::filesystem::path> LiveSave::finish(const std::optional<crypto::Bytes32>& digest) {
  if (digest && hash_.finish() != *digest) return offer_digest_mismatch_error();
  // On the disk before it has its name: after a power cut the name never stands over a file whose
  // last pages were still in memory.
  if (::fdatasync(fd_) != 0) return errno_error();
  KST_TRY(std::filesystem::path saved, publish_(temp_));
  temp_.clear();
  return saved;
}

Status LiveSave::settle() {
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return core_error(CoreError::from_errno(errno));
  return {};
}

bool LiveSaveHandoff::give(std::unique_ptr<LiveSave>& save) {
  std::lock_guard hold(lock_);
  if (closed_ || save_) return false;
  save_ = std::move(save);
  given_.store(true, std::memory_order_release);
  return true;
}

std::unique_ptr<LiveSave> LiveSaveHandoff::take(bool close) {
  std::lock_guard hold(lock_);
  if (close) closed_ = true;
  given_.store(false, std::memory_order_release);
  return std::move(save_);
}

}  // namespace kst::filesend
