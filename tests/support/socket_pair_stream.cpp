/*
 * Wraps one descriptor of a kernel socket pair as a stream whose blocking reads and writes retry
 * after a signal and turn other failures into errors taken from errno.
 */
#include "tests/support/socket_pair_stream.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/error/core_error.hpp"

namespace kst::test {
namespace {

// Reads errno, so it must be called before anything else can overwrite it.
Error io_error() { return core_error(CoreError::from_errno(errno)); }

}  // namespace

SocketPairStream::~SocketPairStream() { close(); }

void SocketPairStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<std::size_t> SocketPairStream::read_some(std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return io_error();
  }
}

Status SocketPairStream::write_all(ByteView data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that would kill the
    // test.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error();
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status SocketPairStream::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
  timeval tv{};
  if (timeout) {
    tv.tv_sec = static_cast<time_t>(timeout->count() / 1000);
    // 1500 ms becomes 1 s and 500000 us; with no timeout given tv stays zero, which makes reads
    // wait without limit.
    tv.tv_usec = static_cast<suseconds_t>((timeout->count() % 1000) * 1000);
  }
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return io_error();
  return {};
}

std::pair<std::unique_ptr<SocketPairStream>, std::unique_ptr<SocketPairStream>> socket_pair_streams() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  return {std::make_unique<SocketPairStream>(fds[0]), std::make_unique<SocketPairStream>(fds[1])};
}

}  // namespace kst::test
