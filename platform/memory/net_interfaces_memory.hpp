#pragma once
// A computer's interface addresses as a test sets them.

#include <vector>

#include "platform/net_interfaces.hpp"

namespace kst::platform {

class MemoryNetworkInterfaces final : public NetworkInterfaces {
 public:
  explicit MemoryNetworkInterfaces(std::vector<UnicastAddress> addresses = {}) : addresses_(std::move(addresses)) {}
  Result<std::vector<UnicastAddress>> unicast_addresses() const override;

 private:
  std::vector<UnicastAddress> addresses_;
};

}  // namespace kst::platform
