#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net_interfaces.hpp"

namespace kst::platform {

namespace {

class LinuxNetworkInterfaces final : public NetworkInterfaces {
 public:
  Result<std::vector<UnicastAddress>> unicast_addresses() const override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return Error(std::string("getifaddrs: ") + std::strerror(errno));
    std::vector<UnicastAddress> out;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || (a->ifa_flags & IFF_UP) == 0) continue;
      char text[INET6_ADDRSTRLEN] = {};
      const int family = a->ifa_addr->sa_family;
      if (family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
      } else if (family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        if (!::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text)) continue;
      } else {
        continue;
      }
      out.push_back({a->ifa_name ? a->ifa_name : "", text});
    }
    ::freeifaddrs(list);
    return out;
  }

  // A UDP connect sends nothing: it only makes the system pick the route, and with it the source.
  // The peer is of the documentation block TEST-NET-1 (RFC 5737).
  std::optional<std::string> default_route_source() const override {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    (void)::inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const bool routed = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &len) == 0;
    ::close(fd);
    char text[INET_ADDRSTRLEN] = {};
    if (!routed || from.sin_addr.s_addr == htonl(INADDR_ANY) ||
        !::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text))
      return std::nullopt;
    return std::string(text);
  }
};

}  // namespace

const NetworkInterfaces& linux_network_interfaces() {
  static const LinuxNetworkInterfaces interfaces;
  return interfaces;
}

}  // namespace kst::platform
