/*
 * Moves whole buffers through a file descriptor, repeating write and read because either may stop
 * short.
 */
#include "core/format/fd_write.hpp"

#include <unistd.h>

#include <cerrno>

namespace kst::format {

bool fd_write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes from earlier rounds may already be written.
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::size_t> fd_read_full(int fd, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // End of file is not an error: the caller sees a count smaller than out.size().
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace kst::format
