/*
 * Answers each query with the address list given at construction.
 */
#include "platform/memory/net_interfaces_memory.hpp"

namespace kst::platform {

Result<std::vector<UnicastAddress>> MemoryNetworkInterfaces::unicast_addresses() const { return addresses_; }

}  // namespace kst::platform
