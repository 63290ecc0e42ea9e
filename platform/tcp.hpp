#pragma once
// TCP for the LAN sessions: a listening socket on both IP families, connections with read and write
// time-outs, and a way for another thread to cancel a blocked read or write (shutdown). The Linux
// implementation sends with MSG_NOSIGNAL, so a peer that went away is an error, never SIGPIPE.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/byte_stream.hpp"
#include "core/base/result.hpp"

namespace kst::platform {

// An IP address in its text form ("192.168.1.5", "fd00::1", a link-local "fe80::1%3" with the index
// of its interface, or its name when the user typed one) and a port.
struct TcpAddress {
  std::string ip;
  std::uint16_t port = 0;
  friend bool operator==(const TcpAddress&, const TcpAddress&) = default;
};
// "a.b.c.d:port" or "[v6]:port".
std::string tcp_address_text(const TcpAddress& a);
// An IPv6 text with the socket's scope: "fe80::1%3"; `ip` alone for scope 0.
std::string tcp_scoped_ip_text(std::string_view ip, std::uint32_t scope);

class TcpStream : public ByteStream {
 public:
  // Each time-out is clamped with stream_timeout_clamp. An expired read is an Io failure of kind
  // WouldBlock (what Linux reports for SO_RCVTIMEO).
  virtual Status set_timeouts(std::chrono::nanoseconds read, std::chrono::nanoseconds write) = 0;
  // Ends both directions; safe from any thread while another is blocked in a read or write, which
  // then returns (end of stream or an error).
  virtual void shutdown() = 0;
  void interrupt() override { shutdown(); }
  virtual Result<TcpAddress> peer_address() const = 0;
  // The bytes already waiting, copied into `out` and left to be read; never waits: an Io failure
  // of kind WouldBlock when none waits, 0 at the end of the stream.
  virtual Result<std::size_t> peek_some(std::span<std::uint8_t> out) = 0;
};

class TcpListener {
 public:
  virtual ~TcpListener() = default;
  virtual std::uint16_t port() const = 0;
  // Waits at most `wait` (a negative one: without a limit) for a connection; an empty pointer when
  // none came in that time or `wake` cut the wait short. The stream is blocking, without time-outs.
  virtual Result<std::unique_ptr<TcpStream>> accept(std::chrono::milliseconds wait) = 0;
  // Cuts a waiting accept short (or the next one, when none waits); later accepts work as before.
  virtual void wake() = 0;
  // Waits `d`, cut short as an accept is: an accept loop's pause after a failed accept
  // (kst::AcceptBackoff), which stop() does not wait out.
  virtual void pause(std::chrono::milliseconds d) = 0;
  // Wakes a waiting accept; later accepts fail.
  virtual void shutdown() = 0;
};

class TcpNetwork {
 public:
  virtual ~TcpNetwork() = default;
  // The IPv6 any-address with IPv6-only off (so IPv4 peers reach it too), backlog 128; when any of
  // these steps fails, the IPv4 any-address on the same port. Port 0 lets the system choose.
  virtual Result<std::unique_ptr<TcpListener>> listen_dual_stack(std::uint16_t port) = 0;
  // Connects within `timeout` (Io TimedOut after it).
  virtual Result<std::unique_ptr<TcpStream>> connect(const TcpAddress& to, std::chrono::nanoseconds timeout) = 0;
};

TcpNetwork& linux_tcp_network();

// Two connected stream sockets of one process (socketpair): the session protocols run over them
// in tests exactly as over TCP.
Result<std::pair<std::unique_ptr<TcpStream>, std::unique_ptr<TcpStream>>> linux_stream_pair();

}  // namespace kst::platform
