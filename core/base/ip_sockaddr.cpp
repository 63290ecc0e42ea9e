#include "core/base/ip_sockaddr.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace kst {

std::optional<IpSockaddr> ip_sockaddr_of(const UdpAddress& a) {
  IpSockaddr out;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (::inet_pton(AF_INET, a.ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(a.port);
    out.size = sizeof(sockaddr_in);
    return out;
  }
  out = IpSockaddr{};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (::inet_pton(AF_INET6, a.ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(a.port);
    out.size = sizeof(sockaddr_in6);
    return out;
  }
  return std::nullopt;
}

std::optional<UdpAddress> udp_address_of(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    sockaddr_in a{};
    std::memcpy(&a, sa, sizeof a);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return UdpAddress{text, ntohs(a.sin_port)};
  }
  if (sa->sa_family == AF_INET6) {
    sockaddr_in6 a{};
    std::memcpy(&a, sa, sizeof a);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    return UdpAddress{text, ntohs(a.sin6_port)};
  }
  return std::nullopt;
}

}  // namespace kst
