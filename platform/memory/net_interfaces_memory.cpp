#include "platform/memory/net_interfaces_memory.hpp"

namespace kst::platform {

Result<std::vector<InterfaceAddress>> MemoryNetworkInterfaces::unicast_addresses() const { return addresses_; }

}  // namespace kst::platform
