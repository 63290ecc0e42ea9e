#pragma once
// This computer's addresses as other devices should be told them: the system's interface list
// ordered by how reachable each address is on the LAN, the best one marked
// (core/pairing/lan_address). An interface list that cannot be read gives no addresses.

#include <vector>

#include "core/pairing/lan_address.hpp"
#include "platform/net_interfaces.hpp"

namespace kst::desktop::pairing {

std::vector<kst::pairing::InterfaceAddress> lan_preferred_address(const platform::NetworkInterfaces& interfaces);

}  // namespace kst::desktop::pairing
