#pragma once
// UdpAddress to and from the system's socket address, for the UDP socket and the QUIC paths.

#include <sys/socket.h>

#include <optional>

#include "core/base/datagram_socket.hpp"

namespace kst {

struct IpSockaddr {
  sockaddr_storage storage{};
  socklen_t size = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// nullopt when `ip` is neither an IPv4 nor an IPv6 address in text form.
std::optional<IpSockaddr> ip_sockaddr_of(const UdpAddress& a);
// nullopt for a family other than IPv4 and IPv6.
std::optional<UdpAddress> udp_address_of(const sockaddr* sa);

}  // namespace kst
