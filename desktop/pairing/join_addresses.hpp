#pragma once
// The joiner's own addresses as its screen shows them, for a peer that cannot discover it: the
// ordinary LAN addresses (IPv4 that is neither loopback nor link-local) first, then the other
// IPv6 ones (neither loopback nor link-local); the rest never reach another computer.

#include <string>
#include <vector>

#include "platform/net_interfaces.hpp"

namespace kst::desktop::pairing {

std::vector<std::string> lan_join_host_texts(const std::vector<platform::InterfaceAddress>& addresses);

}  // namespace kst::desktop::pairing
