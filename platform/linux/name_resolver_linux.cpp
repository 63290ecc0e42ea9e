#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "platform/name_resolver.hpp"
#include "platform/platform_error.hpp"

namespace kst::platform {
namespace {

class LinuxNameResolver final : public NameResolver {
 public:
  Result<std::vector<TcpAddress>> resolve(std::string_view host, std::uint16_t port) const override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string name(host);
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return platform_error(PlatformFault::kUnavailable, ::gai_strerror(rc));
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    std::vector<TcpAddress> out;
    for (const addrinfo* a = found; a; a = a->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      if (a->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
      } else if (a->ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
        if (!::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) continue;
        // "fe80::1%eth0" comes back with the interface as its scope, which the dial needs.
        out.push_back(TcpAddress{tcp_scoped_ip_text(text, in6->sin6_scope_id), port});
        continue;
      } else {
        continue;
      }
      out.push_back(TcpAddress{text, port});
    }
    return out;
  }
};

}  // namespace

const NameResolver& linux_name_resolver() {
  static const LinuxNameResolver resolver;  // stateless
  return resolver;
}

}  // namespace kst::platform
