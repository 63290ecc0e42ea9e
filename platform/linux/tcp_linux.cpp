/*
 * Implements TCP listening, dialing and streams over Linux sockets. Sockets are created
 * non-blocking so that accepting and connecting can wait in poll with a limit, and a connection is
 * switched to blocking before it becomes a stream, whose reads and writes are then bounded by
 * socket time-outs. A listener also polls an eventfd, which lets another thread end a wait without
 * touching the socket. Each descriptor goes into an owning wrapper as soon as it exists, so the
 * early error returns close it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/error/core_error.hpp"
#include "platform/tcp.hpp"

namespace kst::platform {
namespace {

Error tcp_errno_error(int err) { return core_error(CoreError::from_errno(err)); }

// The socket's descriptor, closed once.
class SocketFd {
 public:
  explicit SocketFd(int fd = -1) : fd_(fd) {}
  // The source is left with -1, which its destructor skips, so the descriptor has one owner at a
  // time.
  SocketFd(SocketFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  SocketFd& operator=(SocketFd&&) = delete;
  ~SocketFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Turns a kernel address into text and a host-order port. A family other than IPv4 or IPv6 is an
// error, which is what peer_address() gives for the Unix sockets of linux_stream_pair().
Result<TcpAddress> tcp_address_of(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return TcpAddress{text, ntohs(a.sin_port)};
  }
  if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    return TcpAddress{tcp_scoped_ip_text(text, a.sin6_scope_id), ntohs(a.sin6_port)};
  }
  return core_error(CoreError::from_io(io_failure(IoKind::kUnsupported, "not an IP socket")));
}

// Splits the clamped milliseconds into seconds and microseconds: 1500 ms gives 1 s and 500000 us.
timeval tcp_timeval_of(std::chrono::nanoseconds t) {
  const auto ms = stream_timeout_clamp(t).count();
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

class LinuxTcpStream final : public TcpStream {
 public:
  explicit LinuxTcpStream(SocketFd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> out) override {
    // Answered without a system call: a zero from recv would otherwise read as the end of the
    // stream.
    if (out.empty()) return std::size_t{0};
    for (;;) {
      // Zero means that the peer has finished sending. When the read time-out set by
      // set_timeouts() runs out, recv fails with EAGAIN, which is returned as an error like the
      // others; only a signal's EINTR is retried.
      const ssize_t n = ::recv(fd_.get(), out.data(), out.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return tcp_errno_error(errno);
    }
  }

  Result<std::size_t> peek_some(std::span<std::uint8_t> out) override {
    if (out.empty()) return std::size_t{0};
    for (;;) {
      // The bytes stay queued for the next read_some(). The call does not wait: with nothing
      // queued it returns the EAGAIN error, while zero still means the end of the stream.
      const ssize_t n = ::recv(fd_.get(), out.data(), out.size(), MSG_PEEK | MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return tcp_errno_error(errno);
    }
  }

  Status write_all(ByteView data) override {
    while (!data.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
      // by default end the process; with it the caller gets EPIPE.
      const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return tcp_errno_error(errno);
      }
      if (n == 0) return core_error(CoreError::from_io(io_failure(IoKind::kWriteZero, "failed to write whole buffer")));
      // send may take only part of the data: if it takes 4 of 10 bytes, the loop goes on with the
      // remaining 6. After an error the caller is not told how much had already gone out.
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  Status set_timeouts(std::chrono::nanoseconds read, std::chrono::nanoseconds write) override {
    const timeval r = tcp_timeval_of(read);
    const timeval w = tcp_timeval_of(write);
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return tcp_errno_error(errno);
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0) return tcp_errno_error(errno);
    return {};
  }

  // Ends both directions but leaves the descriptor open until the stream is destroyed. A thread
  // blocked in recv returns, and the descriptor's number cannot be reused under it.
  void shutdown() override { ::shutdown(fd_.get(), SHUT_RDWR); }

  Result<TcpAddress> peer_address() const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return tcp_errno_error(errno);
    return tcp_address_of(ss);
  }

 private:
  SocketFd fd_;
};

class LinuxTcpListener final : public TcpListener {
 public:
  LinuxTcpListener(SocketFd fd, std::uint16_t port)
      : fd_(std::move(fd)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), port_(port) {}

  std::uint16_t port() const override { return port_; }

  // Waits for one connection. A null stream is not an error: it means that the time ran out,
  // wake() was called, a signal came or the connection was gone again, and the caller may simply
  // call again.
  Result<std::unique_ptr<TcpStream>> accept(std::chrono::milliseconds wait) override {
    // A negative wait means no limit; longer waits than poll's int can hold are cut to INT_MAX.
    const int timeout_ms =
        wait.count() < 0 ? -1 : static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), INT_MAX));
    pollfd p[2] = {{fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
    // If the eventfd could not be made, only the listening socket is polled, and p[1].revents
    // keeps its initial 0.
    const int ready = ::poll(p, wake_fd_.get() >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) return errno == EINTR ? Result<std::unique_ptr<TcpStream>>(nullptr) : tcp_errno_error(errno);
    if (p[1].revents & POLLIN) {
      // Reading sets the eventfd's counter back to zero, so several wake() calls before this point
      // count as one.
      std::uint64_t n = 0;
      (void)!::read(wake_fd_.get(), &n, sizeof n);
    }
    // Woken, or the time is up; a shut-down socket (POLLHUP) goes on to fail in accept.
    if (p[0].revents == 0) return std::unique_ptr<TcpStream>();
    // A connection reported by poll may be gone by now. The listening socket is non-blocking, so
    // accept4 then fails with EAGAIN instead of waiting past the caller's limit.
    const int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::unique_ptr<TcpStream>();
      return tcp_errno_error(errno);
    }
    // Owns the connection from here on, so the failure return below closes it.
    SocketFd conn(c);
    // The listening socket is polled; the connection itself blocks (under its time-outs).
    if (::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) & ~O_NONBLOCK) != 0) return tcp_errno_error(errno);
    // As on a dialed one: an answer written while an earlier one is unacknowledged goes at once,
    // not after the peer's delayed ack.
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<TcpStream>(std::make_unique<LinuxTcpStream>(std::move(conn)));
  }

  void shutdown() override {
    ::shutdown(fd_.get(), SHUT_RDWR);
    // Needed besides the socket's shutdown, because pause() watches only the eventfd.
    wake();
  }

  void wake() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_.get(), &one, sizeof one);
  }

  // Sleeps for up to d, but returns early on wake() and uses that wake up. A wake made before the
  // call is still counted in the eventfd, so the pause then ends at once. A negative d is taken as
  // zero.
  void pause(std::chrono::milliseconds d) override {
    pollfd p{wake_fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(d.count(), 0, INT_MAX))) > 0) {
      std::uint64_t n = 0;
      (void)!::read(wake_fd_.get(), &n, sizeof n);
    }
  }

 private:
  SocketFd fd_;
  SocketFd wake_fd_;  // an eventfd: wake() makes a waiting accept return
  std::uint16_t port_;
};

// Asks the kernel which port the socket really has: binding to port 0 lets the kernel choose one.
Result<std::uint16_t> tcp_bound_port(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return tcp_errno_error(errno);
  KST_TRY(auto a, tcp_address_of(ss));
  return a.port;
}

// Opens a listener on all interfaces of one address family.
Result<std::unique_ptr<TcpListener>> tcp_listen_on(int family, std::uint16_t port) {
  SocketFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return tcp_errno_error(errno);
  const int one = 1;
  const int zero = 0;
  // Restarting the program must not wait for the old connections' TIME_WAIT.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return tcp_errno_error(errno);
  int rc = 0;
  if (family == AF_INET6) {
    // With V6ONLY off, the IPv6 socket also takes IPv4 clients, which show up with mapped
    // addresses such as ::ffff:192.0.2.1. It must be set before bind.
    if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0) return tcp_errno_error(errno);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd.get(), 128) != 0) return tcp_errno_error(errno);
  KST_TRY(auto bound, tcp_bound_port(fd.get()));
  return std::unique_ptr<TcpListener>(std::make_unique<LinuxTcpListener>(std::move(fd), bound));
}

// Parses a literal address, IPv4 first and then IPv6; host names are not resolved. On success len
// holds the size of the family's own structure, which connect() needs with the larger storage.
Result<sockaddr_storage> tcp_sockaddr_of(const TcpAddress& to, socklen_t& len) {
  sockaddr_storage ss{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(ss);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(ss);
  if (::inet_pton(AF_INET, to.ip.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(to.port);
    len = sizeof v4;
    return ss;
  }
  // A link-local address names its interface after "%", by index or by name.
  const std::size_t pct = to.ip.find('%');
  // Without a "%", pct is npos and substr keeps the whole text.
  const std::string ip = to.ip.substr(0, pct);
  if (::inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr) == 1) {
    if (pct != std::string::npos) {
      const std::string zone = to.ip.substr(pct + 1);
      char* end = nullptr;
      // For "fe80::1%2" the whole zone parses, giving scope 2. For "fe80::1%eth0" parsing stops at
      // the "e", so the interface is looked up by name.
      const unsigned long index = std::strtoul(zone.c_str(), &end, 10);
      v6.sin6_scope_id =
          !zone.empty() && *end == '\0' ? static_cast<std::uint32_t>(index) : ::if_nametoindex(zone.c_str());
      // Zero is what if_nametoindex returns for an unknown name, and it is no interface's index,
      // so a zone of "0" is refused as well.
      if (v6.sin6_scope_id == 0)
        return core_error(CoreError::from_io(io_failure(IoKind::kInvalidInput, "unknown interface " + zone)));
    }
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(to.port);
    len = sizeof v6;
    return ss;
  }
  return core_error(CoreError::from_io(io_failure(IoKind::kInvalidInput, "invalid IP address syntax")));
}

class LinuxTcpNetwork final : public TcpNetwork {
 public:
  // One IPv6 socket serves both families. If it cannot be set up, for whatever reason, IPv4 alone
  // is tried, and its error is the one the caller sees.
  Result<std::unique_ptr<TcpListener>> listen_dual_stack(std::uint16_t port) override {
    auto v6 = tcp_listen_on(AF_INET6, port);
    if (v6.ok()) return v6;
    return tcp_listen_on(AF_INET, port);
  }

  Result<std::unique_ptr<TcpStream>> connect(const TcpAddress& to, std::chrono::nanoseconds timeout) override {
    socklen_t len = 0;
    KST_TRY(auto ss, tcp_sockaddr_of(to, len));
    SocketFd fd(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return tcp_errno_error(errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
      // On a non-blocking socket EINPROGRESS means that the handshake is under way; other errors
      // are final.
      if (errno != EINPROGRESS) return tcp_errno_error(errno);
      pollfd p{fd.get(), POLLOUT, 0};
      // The deadline is fixed once, so polls restarted after a signal do not stretch the time-out.
      const auto deadline = std::chrono::steady_clock::now() + stream_timeout_clamp(timeout);
      for (;;) {
        // The cast drops fractions: with 0.9 ms left the count is 0 and the connect times out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return core_error(CoreError::from_errno(ETIMEDOUT));
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return tcp_errno_error(errno);
      }
      // Being writable only says that the attempt has ended. SO_ERROR tells how: 0 for connected,
      // otherwise the errno of the failure.
      int err = 0;
      socklen_t elen = sizeof err;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &elen) != 0) return tcp_errno_error(errno);
      if (err != 0) return tcp_errno_error(err);
    }
    // The stream's reads and writes expect a blocking socket; left non-blocking, they would fail
    // with EAGAIN whenever they had to wait.
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return tcp_errno_error(errno);
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // frames are small and answered
    return std::unique_ptr<TcpStream>(std::make_unique<LinuxTcpStream>(std::move(fd)));
  }
};

}  // namespace

// Built on first use and shared by all callers; it has no fields, so there is no state to guard.
TcpNetwork& linux_tcp_network() {
  static LinuxTcpNetwork network;
  return network;
}

// Two connected local streams, each owning its own end. They need no port or network, and what is
// written to one is read from the other.
Result<std::pair<std::unique_ptr<TcpStream>, std::unique_ptr<TcpStream>>> linux_stream_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return tcp_errno_error(errno);
  return std::pair<std::unique_ptr<TcpStream>, std::unique_ptr<TcpStream>>(
      std::make_unique<LinuxTcpStream>(SocketFd(fds[0])), std::make_unique<LinuxTcpStream>(SocketFd(fds[1])));
}

}  // namespace kst::platform
