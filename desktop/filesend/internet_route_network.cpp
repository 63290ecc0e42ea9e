#include "desktop/filesend/internet_route_network.hpp"

#include "platform/udp.hpp"

namespace kst::desktop::filesend {
namespace {

bool is_ipv4(const std::string& ip) { return ip.find(':') == std::string::npos; }

class ProgramRouteNetwork final : public ::kst::quic::RouteNetwork {
 public:
  ProgramRouteNetwork(const platform::NetworkInterfaces& interfaces, const platform::NameResolver& resolver)
      : interfaces_(interfaces), resolver_(resolver) {}

  Result<std::unique_ptr<DatagramSocket>> bind_any() override { return platform::linux_udp_bind({"0.0.0.0", 0}); }

  // The address the default route sends from, not the first interface's (which may be a bridge
  // or a VPN the peer cannot reach); none without a default route.
  std::optional<std::string> default_route_address() override { return interfaces_.default_route_source(); }

  // The sockets are IPv4, so only an IPv4 answer is of use.
  Result<std::optional<UdpAddress>> resolve(const std::string& host, std::uint16_t port) override {
    KST_TRY(const auto found, resolver_.resolve(host, port));
    for (const auto& a : found)
      if (is_ipv4(a.ip)) return std::optional<UdpAddress>(UdpAddress{a.ip, a.port});
    return std::optional<UdpAddress>();
  }

 private:
  const platform::NetworkInterfaces& interfaces_;
  const platform::NameResolver& resolver_;
};

}  // namespace

std::unique_ptr<::kst::quic::RouteNetwork> internet_route_network(const platform::NetworkInterfaces& interfaces,
                                                                  const platform::NameResolver& resolver) {
  return std::make_unique<ProgramRouteNetwork>(interfaces, resolver);
}

}  // namespace kst::desktop::filesend
