#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "platform/net_interfaces.hpp"

namespace kst::platform {

namespace {

class LinuxNetworkInterfaces final : public NetworkInterfaces {
 public:
  Result<std::vector<InterfaceAddress>> unicast_addresses() const override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return Error(std::string("getifaddrs: ") + std::strerror(errno));
    std::vector<InterfaceAddress> out;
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
      out.push_back({a->ifa_name ? a->ifa_name : "", text, (a->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
    return out;
  }
};

}  // namespace

const NetworkInterfaces& linux_network_interfaces() {
  static const LinuxNetworkInterfaces interfaces;
  return interfaces;
}

}  // namespace kst::platform
