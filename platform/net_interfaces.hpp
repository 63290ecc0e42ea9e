#pragma once
// This computer's network interfaces with their unicast addresses, for showing a device's own
// addresses (a peer that cannot discover it can type one), and the address its default route
// sends from (a direct transfer's host candidate).

#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace kst::platform {

// One address of one interface, as the system lists it; which of them another device can reach
// is core/pairing's lan_address_class.
struct UnicastAddress {
  std::string interface;  // "eth0"
  std::string ip;         // IP text, without a zone
  friend bool operator==(const UnicastAddress&, const UnicastAddress&) = default;
};

class NetworkInterfaces {
 public:
  virtual ~NetworkInterfaces() = default;
  // Every unicast address of every interface that is up, in the system's order.
  virtual Result<std::vector<UnicastAddress>> unicast_addresses() const = 0;
  // The local address the system chooses toward the internet (that of the interface carrying the
  // default route), or none without one.
  virtual std::optional<std::string> default_route_source() const { return std::nullopt; }
};

// getifaddrs.
const NetworkInterfaces& linux_network_interfaces();

}  // namespace kst::platform
