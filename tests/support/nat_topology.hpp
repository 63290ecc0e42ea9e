#pragma once
// A home-router NAT in network namespaces of our own, for the internet routes' tests:
//
//   A 10.0.1.2 --- 10.0.1.1 [router, NAT for 10.0.1.0/24] 10.0.2.1 --- 10.0.2.2 B
//                                                         10.0.3.1 --- 10.0.3.2 helper
//
// The router masquerades A's traffic towards B and the helper (keeping A's port, or with
// --random-fully a new port per flow) and lets nothing unsolicited in: no datagram to itself and no
// new flow towards A's private addresses. Sockets are made inside a namespace by a short thread
// that enters it, so nothing is sent from the root namespace.

#include <memory>
#include <optional>
#include <string>

#include "core/base/datagram_socket.hpp"
#include "core/base/result.hpp"
#include "core/quic/route_network.hpp"

namespace kst::test {

class NatTopology {
 public:
  // Nothing without root, ip and iptables.
  static std::optional<NatTopology> create(bool random_fully);
  NatTopology(NatTopology&& o) noexcept : prefix_(std::move(o.prefix_)) { o.prefix_.clear(); }
  NatTopology& operator=(NatTopology&&) = delete;
  ~NatTopology();
  // "r", "a", "b" or "h".
  std::string ns(const char* n) const { return prefix_ + "-" + n; }

 private:
  explicit NatTopology(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string prefix_;
};

// A UDP socket bound at `at` inside namespace `ns`.
Result<std::unique_ptr<DatagramSocket>> bind_inside(const std::string& ns, const UdpAddress& at);

// The rungs' view of the system from inside one namespace: fresh sockets there, `address` as the
// default route's, names that are already addresses.
class NamespaceRouteNetwork final : public quic::RouteNetwork {
 public:
  NamespaceRouteNetwork(std::string ns, std::string address) : ns_(std::move(ns)), address_(std::move(address)) {}
  Result<std::unique_ptr<DatagramSocket>> bind_any() override { return bind_inside(ns_, {"0.0.0.0", 0}); }
  std::optional<std::string> default_route_address() override { return address_; }
  Result<std::optional<UdpAddress>> resolve(const std::string& host, std::uint16_t port) override {
    return std::optional<UdpAddress>(UdpAddress{host, port});
  }

 private:
  std::string ns_;
  std::string address_;
};

}  // namespace kst::test
