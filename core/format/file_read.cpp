/*
 * Loads a whole file into memory under a size cap: it opens the path, checks the descriptor, then
 * reads to the end. A missing file is a success holding an empty optional, so callers must test
 * both layers of the result. ReadFd closes the descriptor on every return path.
 */
#include "core/format/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/error/core_error.hpp"

namespace kst::format {

namespace {

class ReadFd {
 public:
  explicit ReadFd(int fd) : fd_(fd) {}
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor number twice, perhaps after another open had reused it.
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error file_read_refused(IoKind kind, std::string text) {
  return core_error(CoreError::from_io(io_failure(kind, std::move(text))));
}

std::string file_read_too_large_text(const std::filesystem::path& path, std::size_t limit) {
  return path.filename().string() + " is larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

Result<std::optional<Bytes>> file_read_bounded(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one forever.
  const ReadFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return std::optional<Bytes>{};
    return core_error(CoreError::from_errno(err));
  }
  struct stat st {};
  // Asks the open descriptor and not the path, so the file checked is the one read even if the
  // path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return core_error(CoreError::from_errno(errno));
  if (!S_ISREG(st.st_mode))
    return file_read_refused(IoKind::kInvalidInput, path.filename().string() + " is not a regular file");
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit)
    return file_read_refused(IoKind::kFileTooLarge, file_read_too_large_text(path, limit));

  // Read one byte past the cap at most, so a file that grew since fstat is noticed, not cut short.
  Bytes out(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    // With a limit of 10 and a 4-byte file the buffer starts at 5, and an unchanged file ends on a
    // read of 0 bytes. If the file keeps growing, the buffer goes to 10, then 11, and the eleventh
    // byte gets it refused.
    if (got == out.size()) {
      if (got > limit) return file_read_refused(IoKind::kFileTooLarge, file_read_too_large_text(path, limit));
      out.resize(std::min(limit + 1, out.size() * 2));
    }
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core_error(CoreError::from_errno(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return file_read_refused(IoKind::kFileTooLarge, file_read_too_large_text(path, limit));
  out.resize(got);
  return std::optional<Bytes>(std::move(out));
}

}  // namespace kst::format
