#pragma once
// A bound UDP socket as the protocol code sees it: send a datagram to an address, wait for the next
// one with a limit, and let another thread cut that wait short. platform/udp.hpp makes the Linux
// one; the QUIC connections in core/quic run on it without touching the system's sockets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst {

// An IP address in its text form ("192.168.1.5", "fd00::1") and a port.
struct UdpAddress {
  std::string ip;
  std::uint16_t port = 0;
  friend bool operator==(const UdpAddress&, const UdpAddress&) = default;
};

struct ReceivedDatagram {
  UdpAddress from;
  std::size_t size = 0;  // bytes placed at the start of the caller's buffer
};

class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  // Sends one datagram. A full send queue drops it (UDP may lose any datagram); other failures are Io.
  virtual Status send_to(const UdpAddress& to, ByteView data) = 0;
  // Waits at most `wait` (0: only what has arrived) for one datagram into `buf`; nullopt when the
  // time passed or wake() was called. A datagram longer than `buf` is dropped.
  virtual Result<std::optional<ReceivedDatagram>> receive(std::span<std::uint8_t> buf,
                                                          std::chrono::milliseconds wait) = 0;
  // Ends the current or the next wait of receive(); safe from any thread.
  virtual void wake() = 0;
  virtual Result<UdpAddress> local_address() const = 0;
};

}  // namespace kst
