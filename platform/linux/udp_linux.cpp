/*
 * Implements a UDP socket as a non-blocking kernel socket paired with an eventfd. Binding creates
 * both descriptors and hands them to the socket object, which sends directly and receives by
 * trying a read first and then polling both. The eventfd lets another thread cut a blocked receive
 * short. Errors that concern one datagram are swallowed; other errno values are returned.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/base/ip_sockaddr.hpp"
#include "core/base/unique_fd.hpp"
#include "core/error/core_error.hpp"
#include "platform/udp.hpp"

namespace kst::platform {
namespace {

Error udp_errno_error(int err) { return core_error(CoreError::from_errno(err)); }

class LinuxUdpSocket final : public DatagramSocket {
 public:
  LinuxUdpSocket(UniqueFd sock, UniqueFd wake) : sock_(std::move(sock)), wake_(std::move(wake)) {}

  // The last destination stays converted, so a run of datagrams to one peer converts its address
  // once. That cache has no lock, so calls must not overlap.
  Status send_to(const UdpAddress& to, ByteView data) override {
    // A failed conversion empties cached_sa_ but leaves cached_to_ at the earlier address, hence
    // the second test.
    if (!(cached_to_ == to) || !cached_sa_) {
      cached_sa_ = ip_sockaddr_of(to);
      if (!cached_sa_)
        return core_error(CoreError::from_io(io_failure(IoKind::kInvalidInput, "invalid IP address syntax")));
      cached_to_ = to;
    }
    for (;;) {
      const auto n = ::sendto(sock_.get(), data.data(), data.size(), MSG_NOSIGNAL, cached_sa_->get(), cached_sa_->size);
      if (n >= 0) return {};
      if (errno == EINTR) continue;
      // A full queue or a refusal the peer's host sent back loses this datagram and no more.
      if (errno == EAGAIN || errno == ENOBUFS || errno == ECONNREFUSED) return {};
      return udp_errno_error(errno);
    }
  }

  Result<std::optional<ReceivedDatagram>> receive(std::span<std::uint8_t> buf,
                                                  std::chrono::milliseconds wait) override {
    for (;;) {
      // Queued datagrams are taken before polling, so a pending wake is noticed only once none is
      // left. An empty result stands for a wake and a time-out alike.
      if (auto got = receive_now(buf); !got.ok() || got->has_value()) return got;
      pollfd fds[2] = {{sock_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      // Clamped to 0..60000 ms: a wait of 90000 polls for 60000, and a negative one, which poll
      // would take as endless, becomes 0.
      const int ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), 60'000));
      const int r = ::poll(fds, 2, ms < 0 ? 0 : ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return udp_errno_error(errno);
      if (fds[1].revents & POLLIN) {
        // Reading resets the eventfd counter, so several earlier wakes end just one receive;
        // without it every later poll would return at once.
        std::uint64_t v = 0;
        (void)!::read(wake_.get(), &v, sizeof v);
        return std::optional<ReceivedDatagram>{};
      }
      if (r == 0) return std::optional<ReceivedDatagram>{};
      // The socket reported something, but the next read may discard it; a zero wait then returns
      // nothing instead of blocking again.
      wait = std::chrono::milliseconds(0);
    }
  }

  void wake() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  Result<UdpAddress> local_address() const override {
    IpSockaddr sa;
    sa.size = sizeof sa.storage;
    if (::getsockname(sock_.get(), sa.get(), &sa.size) != 0) return udp_errno_error(errno);
    auto a = udp_address_of(sa.get());
    if (!a) return core_error(CoreError::from_io(io_failure(IoKind::kUnsupported, "not an IP socket")));
    return *a;
  }

 private:
  Result<std::optional<ReceivedDatagram>> receive_now(std::span<std::uint8_t> buf) {
    for (;;) {
      IpSockaddr from;
      from.size = sizeof from.storage;
      const auto n = ::recvfrom(sock_.get(), buf.data(), buf.size(), MSG_TRUNC, from.get(), &from.size);
      if (n < 0) {
        if (errno == EINTR) continue;
        // An ICMP error of an earlier send is reported here; it says nothing of the next datagram.
        if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<ReceivedDatagram>{};
        return udp_errno_error(errno);
      }
      // MSG_TRUNC makes n the real length: a 2000-byte datagram in a 1500-byte buffer gives 2000
      // and is dropped, not delivered cut.
      if (static_cast<std::size_t>(n) > buf.size()) continue;
      auto a = udp_address_of(from.get());
      if (!a) continue;
      return std::optional<ReceivedDatagram>{ReceivedDatagram{std::move(*a), static_cast<std::size_t>(n)}};
    }
  }

  UniqueFd sock_;
  UniqueFd wake_;
  UdpAddress cached_to_;
  std::optional<IpSockaddr> cached_sa_;
};

}  // namespace

Result<std::unique_ptr<DatagramSocket>> linux_udp_bind(const UdpAddress& local) {
  const auto sa = ip_sockaddr_of(local);
  if (!sa) return core_error(CoreError::from_io(io_failure(IoKind::kInvalidInput, "invalid IP address syntax")));
  UniqueFd sock(::socket(sa->storage.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return udp_errno_error(errno);
  if (sa->storage.ss_family == AF_INET6) {
    // Must be set before bind; switched off, it lets an IPv6 socket carry IPv4 traffic as mapped
    // addresses too.
    const int off = 0;
    ::setsockopt(sock.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  // Room for a full congestion window of packets arriving while the worker is busy.
  const int buffer = 4 << 20;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (::bind(sock.get(), sa->get(), sa->size) != 0) return udp_errno_error(errno);
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) return udp_errno_error(errno);
  return std::unique_ptr<DatagramSocket>(std::make_unique<LinuxUdpSocket>(std::move(sock), std::move(wake)));
}

}  // namespace kst::platform
