#pragma once
// This computer's network interfaces with their unicast addresses, for showing a device's own
// addresses (a peer that cannot discover it can type one).

#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace kst::platform {

struct InterfaceAddress {
  std::string interface;  // "eth0"
  std::string ip;         // IP text, without a zone
  bool loopback = false;
  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

class NetworkInterfaces {
 public:
  virtual ~NetworkInterfaces() = default;
  // Every unicast address of every interface that is up, in the system's order.
  virtual Result<std::vector<InterfaceAddress>> unicast_addresses() const = 0;
};

// getifaddrs.
const NetworkInterfaces& linux_network_interfaces();

}  // namespace kst::platform
