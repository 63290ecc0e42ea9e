#pragma once
// Which of this computer's addresses another device on a home or office LAN can reach: each
// address gets a class by its value and its interface's name, the list is ordered by class and the
// single best address is marked. Pairing lists the ordered addresses for manual dialing and web
// access offers the marked one to phones, so a container bridge, a VM switch or a VPN tunnel is
// never offered while an ordinary LAN address exists.

#include <string>
#include <string_view>
#include <vector>

namespace kst::pairing {

// The classes, by what the address is. Their order of preference is 0, 1, 2, 3, 5, 4.
inline constexpr int kLanClassOrdinary = 0;  // any other IPv4 address, or IPv6 unique-local (fc00::/7)
inline constexpr int kLanClassOtherV6 = 1;   // any other IPv6 address
inline constexpr int kLanClassTunnel = 2;    // a VPN or tunnel interface
inline constexpr int kLanClassLinkLocal = 3;
inline constexpr int kLanClassLoopback = 4;
inline constexpr int kLanClassVirtual = 5;  // a container, VM or bridge interface

// One address of one interface.
struct InterfaceAddress {
  std::string interface;  // as the system names the adapter ("eth0")
  std::string ip;         // IP text, without a zone
  bool preferred = false;
  int lan_class = kLanClassOrdinary;
  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// The address tests (loopback, then link-local) come before the interface-name tests (tunnel,
// then virtual); names compare with ASCII capitals made small. A text that is no IP address is
// judged by its interface's name alone.
int lan_address_class(std::string_view ip, std::string_view interface);

// The listed addresses, each classified, stably sorted by the order of preference (the system's
// order within a class), the first of class 0, else 1, else 2 marked preferred; link-local,
// loopback and virtual addresses are never marked.
std::vector<InterfaceAddress> lan_address_order(std::vector<InterfaceAddress> listed);

// The texts another device may dial, from an ordered list: classes 0, 1 and 2 in that order, each
// text once.
std::vector<std::string> lan_dial_hosts(const std::vector<InterfaceAddress>& ordered);

}  // namespace kst::pairing
