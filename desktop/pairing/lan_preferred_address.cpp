/*
 * Turns the system's unicast entries into interface and address pairs and lets lan_address_order
 * rank them; a failed listing looks to the caller like a computer without addresses.
 */
#include "desktop/pairing/lan_preferred_address.hpp"

namespace kst::desktop::pairing {

std::vector<kst::pairing::InterfaceAddress> lan_preferred_address(const platform::NetworkInterfaces& interfaces) {
  auto listed = interfaces.unicast_addresses();
  if (!listed.ok()) return {};
  std::vector<kst::pairing::InterfaceAddress> out;
  out.reserve(listed->size());
  for (const auto& a : *listed) out.push_back({.interface = a.interface, .ip = a.ip});
  return kst::pairing::lan_address_order(std::move(out));
}

}  // namespace kst::desktop::pairing
