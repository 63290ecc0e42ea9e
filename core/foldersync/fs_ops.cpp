/*
 * Wraps POSIX file calls so that a failed call becomes an Error built from its errno, directly or
 * through a Result or Status. Opened files are handed back as UniqueFd, so a descriptor is closed
 * on early returns too. The copy and time functions take raw descriptors that stay the caller's to
 * close. Times travel as signed nanoseconds and become unsigned milliseconds only for storage.
 */
#include "core/foldersync/fs_ops.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/format/fd_write.hpp"

namespace kst::foldersync {

Status fs_close_checked(UniqueFd& fd) {
  // close() answers an errno value, with 0 for success, so the error is built from that value and
  // not from the global errno.
  if (const int err = fd.close()) return fs_errno_error(err);
  return ok_status();
}

Error fs_errno_error(int err) { return core_error(CoreError::from_errno(err)); }

Error fs_code_error(const std::error_code& ec) {
  // In these two categories the value is an errno number on POSIX; in another category it would
  // mean something else, so there only the message text is kept.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return fs_errno_error(ec.value());
  return core_error(CoreError::from_io(io_failure(IoKind::kOther, ec.message())));
}

Error fs_refusal(std::string text) { return core_error(CoreError::lan_protocol(std::move(text))); }

Error fs_bad_file_name() { return core_error(CoreError::malformed_clip("bad file name")); }

Result<struct stat> fs_lstat(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fs_errno_error(errno);
  return st;
}

bool fs_exists_nofollow(const std::filesystem::path& path) {
  struct stat st {};
  // A dangling link counts as present, because lstat looks at the link itself.
  return ::lstat(path.c_str(), &st) == 0;
}

std::int64_t fs_mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Division drops the rest: 1,999,999 ns gives 1 ms. Times before the epoch become 0, since the
// cast would turn them into huge values.
std::uint64_t fs_ns_to_ms(std::int64_t ns) { return ns < 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000); }

Result<UniqueFd> fs_open_regular_read(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fs_errno_error(errno);
  struct stat st {};
  // The type is checked on the open descriptor, so it belongs to the file that will be read even
  // if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fs_errno_error(errno);
  if (!S_ISREG(st.st_mode))
    return core_error(CoreError::from_io(io_failure(IoKind::kInvalidInput, path.string() + " is not a regular file")));
  // Reads of a regular file never block; the flag only kept the open from waiting on a FIFO.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<UniqueFd> fs_create_new(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return fs_errno_error(errno);
  return fd;
}

Result<std::uint64_t> fs_copy_fd(int from, int to) {
  std::uint64_t total = 0;
  // In-kernel copy first; file systems or kernels without it fall back to plain reads and writes.
  for (;;) {
    // Null offsets make the kernel use and advance both descriptors' own positions, so each round
    // goes on where the last one ended. One call moves at most 1 GiB, and 0 marks the end of the
    // source.
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      total += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return total;
    if (errno == EINTR) continue;
    // Falling back is allowed only before the first byte has moved; the same errors later on end
    // the copy.
    if ((errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) && total == 0) break;
    return fs_errno_error(errno);
  }
  std::vector<char> buf(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs_errno_error(errno);
    }
    if (n == 0) return total;
    if (!format::fd_write_all(to, std::string_view(buf.data(), static_cast<std::size_t>(n))))
      return fs_errno_error(errno);
    total += static_cast<std::uint64_t>(n);
  }
}

Status fs_set_mtime(int fd, std::int64_t mtime_ns) {
  struct timespec times[2];
  std::int64_t sec = mtime_ns / 1'000'000'000;
  std::int64_t nsec = mtime_ns % 1'000'000'000;
  // The nanosecond part must not be negative, but C++ division rounds toward zero: -1 ns gives sec
  // 0 and nsec -1, corrected here to sec -1 and nsec 999,999,999.
  if (nsec < 0) {
    nsec += 1'000'000'000;
    --sec;
  }
  times[0].tv_sec = static_cast<time_t>(sec);
  times[0].tv_nsec = static_cast<long>(nsec);
  times[1] = times[0];
  if (::futimens(fd, times) != 0) return fs_errno_error(errno);
  return ok_status();
}

bool fs_path_within(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& c : p)
      if (!c.empty()) out.push_back(c);  // a trailing separator yields an empty component
    return out;
  };
  const auto a = parts(outer);
  const auto b = parts(inner);
  // The size test comes first because std::equal would otherwise read past the end of a shorter
  // `b`. Whole components are compared, so "/a/b" contains "/a/b/c" but not "/a/bc". Links are not
  // resolved here.
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::string fs_name_text(const std::filesystem::path& path) { return utf8::lossy(path.filename().native()); }

}  // namespace kst::foldersync
