#pragma once
// What the punch and helper rungs need of this computer, over the platform's interfaces: fresh UDP
// sockets on every IPv4 interface, the local address a peer on the same side of a NAT could reach
// (the first IPv4 address that is not loopback), and the resolver for the helper's host.

#include <memory>

#include "core/quic/route_network.hpp"
#include "platform/name_resolver.hpp"
#include "platform/net_interfaces.hpp"

namespace kst::desktop::filesend {

std::unique_ptr<::kst::quic::RouteNetwork> internet_route_network(const platform::NetworkInterfaces& interfaces,
                                                                  const platform::NameResolver& resolver);

}  // namespace kst::desktop::filesend
