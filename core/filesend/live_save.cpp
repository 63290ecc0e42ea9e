#include "core/filesend/live_save.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/base/secret.hpp"
#include "core/crypto/aes_gcm.hpp"
#include "core/error/core_error.hpp"
#include "core/filesend/lan_offer.hpp"
#include "core/filesend/lan_offer_receive.hpp"
#include "core/format/fd_write.hpp"

namespace kst::filesend {
namespace {

Error errno_error() { return core_error(CoreError::from_errno(errno)); }

Status read_exactly(int fd, std::span<std::uint8_t> out) {
  std::size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error();
    if (n == 0)
      return core_error(CoreError::from_io(io_failure(IoKind::kUnexpectedEof, "failed to fill whole buffer")));
    have += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

LiveSave::LiveSave(int fd, std::filesystem::path temp, Publish publish, Saved saved)
    : fd_(fd), temp_(std::move(temp)), publish_(std::move(publish)), saved_(std::move(saved)) {}

LiveSave::~LiveSave() {
  {
    std::lock_guard hold(lock_);
    closing_ = true;
  }
  moved_.notify_all();
  if (hasher_.joinable()) hasher_.join();
  if (read_fd_ >= 0) ::close(read_fd_);
  if (fd_ >= 0) ::close(fd_);
  std::error_code ignored;
  if (!temp_.empty()) std::filesystem::remove(temp_, ignored);
}

Status LiveSave::catch_up(const std::filesystem::path& spool, crypto::KeyView key, const NoncePrefix& prefix,
                          std::uint32_t chunk_size, std::uint64_t size, std::uint64_t chunks) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } in{::open(spool.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return errno_error();
  const crypto::Aes256Gcm gcm(key);
  const std::uint64_t n = offer_chunk_count(size, chunk_size);
  Bytes buffer;
  for (std::uint64_t i = 0; i < chunks; ++i) {
    buffer.resize(offer_chunk_plain_size(size, chunk_size, i) + kChunkTagSize);
    KST_TRY_STATUS(read_exactly(in.fd, buffer));
    KST_TRY_STATUS(chunk_open_in_place(gcm, prefix, i, i + 1 == n, buffer));
    const Status st = append(ByteView(buffer).first(buffer.size() - kChunkTagSize));
    secure_wipe(buffer);
    KST_TRY_STATUS(st);
  }
  started_ = true;
  return {};
}

Status LiveSave::append(ByteView plain) {
  if (!hasher_.joinable()) {
    read_fd_ = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (read_fd_ < 0) return errno_error();
    hasher_ = std::thread([this] { hash_behind(); });
  }
  if (!format::fd_write_all(fd_, as_text(plain))) return errno_error();
  // Hashed once written: a failed write leaves the hash at the chunks on disk.
  written_ += plain.size();
  started_ = true;
  {
    std::lock_guard hold(lock_);
    readable_ = written_;
  }
  moved_.notify_all();
  return {};
}

void LiveSave::hash_behind() {
  Bytes buffer(std::size_t{1} << 20);
  std::uint64_t at = 0;
  for (;;) {
    std::uint64_t until = 0;
    {
      std::unique_lock hold(lock_);
      moved_.wait(hold, [&] { return closing_ || readable_ > at; });
      if (readable_ <= at) return;  // closing, and everything written is hashed
      until = readable_;
    }
    while (at < until) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), until - at));
      const ssize_t n = ::pread(read_fd_, buffer.data(), want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::lock_guard hold(lock_);
        hashed_ = n < 0 ? errno_error()
                        : core_error(CoreError::from_io(io_failure(IoKind::kUnexpectedEof, "saved file shrank")));
        return;
      }
      hash_.update(ByteView(buffer).first(static_cast<std::size_t>(n)));
      at += static_cast<std::uint64_t>(n);
    }
  }
}

Status LiveSave::hash_through() {
  {
    std::lock_guard hold(lock_);
    closing_ = true;
  }
  moved_.notify_all();
  if (hasher_.joinable()) hasher_.join();
  std::lock_guard hold(lock_);
  return hashed_;
}

Status LiveSave::cut_back(std::uint64_t bytes) {
  if (bytes != written_) return core_error(CoreError::truncated(bytes, written_));
  if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) return errno_error();
  if (::lseek(fd_, static_cast<off_t>(bytes), SEEK_SET) < 0) return errno_error();
  return {};
}

Result<std::filesystem::path> LiveSave::finish(const std::optional<crypto::Bytes32>& digest) {
  KST_TRY_STATUS(hash_through());
  if (digest && hash_.finish() != *digest) return offer_digest_mismatch_error();
  // On the disk before it has its name: after a power cut the name never stands over a file whose
  // last pages were still in memory.
  if (::fsync(fd_) != 0) return errno_error();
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
