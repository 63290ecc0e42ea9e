#pragma once
// What the punch and helper rungs need of the system, as one interface: core/ opens no socket
// itself. The program's form wraps platform/udp and the name resolver; tests use loopback.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/datagram_socket.hpp"
#include "core/base/result.hpp"

namespace kst::quic {

class RouteNetwork {
 public:
  virtual ~RouteNetwork() = default;
  // A fresh UDP socket on every IPv4 interface with a port the system chooses ("0.0.0.0:0").
  virtual Result<std::unique_ptr<DatagramSocket>> bind_any() = 0;
  // The address of the interface that carries the default route; nullopt when there is none.
  virtual std::optional<std::string> default_route_address() = 0;
  // The first address of `host`; nullopt when it resolves to nothing, Io when the resolver fails.
  virtual Result<std::optional<UdpAddress>> resolve(const std::string& host, std::uint16_t port) = 0;
};

}  // namespace kst::quic
