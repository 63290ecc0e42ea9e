#include "core/filesend/live_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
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

// Starts the disk's write-back of what was written, a step behind the writer: sync_file_range
// waits while the device's queue is full, and on the receipt's writer that wait held the link to
// the disk's pace. A hint only: the closing flush is what makes the file durable.
class LiveSave::WriteBack {
 public:
  explicit WriteBack(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~WriteBack() {
    {
      std::lock_guard l(m_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;

  // The file is written up to `end`.
  void written(std::uint64_t end) {
    {
      std::lock_guard l(m_);
      to_ = end;
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::uint64_t started = 0;
    std::unique_lock l(m_);
    for (;;) {
      cv_.wait(l, [&] { return stop_ || to_ > started; });
      if (stop_) return;  // what is left is the closing flush's
      const std::uint64_t end = to_;
      l.unlock();
      (void)::sync_file_range(fd_, static_cast<off_t>(started), static_cast<off_t>(end - started),
                              SYNC_FILE_RANGE_WRITE);
      started = end;
      l.lock();
    }
  }

  const int fd_;
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t to_ = 0;  // m_
  bool stop_ = false;     // m_
  std::thread thread_;    // last: it starts once the rest is there
};

LiveSave::LiveSave(int fd, std::filesystem::path temp, Publish publish, Saved saved, std::filesystem::path note)
    : fd_(fd), temp_(std::move(temp)), note_(std::move(note)), publish_(std::move(publish)), saved_(std::move(saved)) {}

Result<std::unique_ptr<LiveSave>> LiveSave::resume(int fd, std::filesystem::path temp, Publish publish, Saved saved,
                                                   std::filesystem::path note, std::uint32_t chunk_size,
                                                   std::uint64_t size) {
  auto save = std::make_unique<LiveSave>(fd, std::move(temp), std::move(publish), std::move(saved), std::move(note));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno_error();
  const std::uint64_t n = offer_chunk_count(size, chunk_size);
  const std::uint64_t whole = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) / chunk_size, n - 1);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Bytes chunk(chunk_size);
  for (std::uint64_t i = 0; i < whole; ++i) {
    KST_TRY_STATUS(read_exactly(fd, chunk));
    save->hash_.update(chunk);
  }
  save->written_ = whole * chunk_size;
  save->started_ = true;
  if (::ftruncate(fd, static_cast<off_t>(save->written_)) != 0) return errno_error();
  if (::lseek(fd, static_cast<off_t>(save->written_), SEEK_SET) < 0) return errno_error();
  return save;
}

LiveSave::~LiveSave() {
  writeback_.reset();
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
  written_ += plain.size();
  if (!writeback_) writeback_ = std::make_unique<WriteBack>(fd_);
  writeback_->written(written_);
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
  writeback_.reset();
  if (::fdatasync(fd_) != 0) return errno_error();
  KST_TRY(std::filesystem::path saved, publish_(temp_));
  temp_.clear();
  return saved;
}

Status LiveSave::settle() {
  writeback_.reset();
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
