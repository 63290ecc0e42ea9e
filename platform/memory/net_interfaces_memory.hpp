#pragma once
// A computer's interface addresses as a test sets them.

#include <vector>

#include "platform/net_interfaces.hpp"

namespace kst::platform {

class MemoryNetworkInterfaces final : public NetworkInterfaces {
 public:
  explicit MemoryNetworkInterfaces(std::vector<InterfaceAddress> addresses = {}) : addresses_(std::move(addresses)) {}
  Result<std::vector<InterfaceAddress>> unicast_addresses() const override;

 private:
  std::vector<InterfaceAddress> addresses_;
};

}  // namespace kst::platform
