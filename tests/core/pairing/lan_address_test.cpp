/*
 * Checks how a device's own addresses are ranked for pairing. Each address gets a class from its
 * range and its interface name, the list is sorted by class, and the first address another device
 * could reach is marked as preferred. The hosts to dial are then taken from the sorted list,
 * leaving out the classes that cannot be reached and any repeats.
 */
#include "core/pairing/lan_address.hpp"

#include <gtest/gtest.h>

namespace kst::pairing {
namespace {

TEST(LanAddressClass, ByAddressThenInterfaceName) {
  const struct {
    std::string_view ip;
    std::string_view iface;
    int want;
  } cases[] = {
      {"192.168.1.20", "wlan0", kLanClassOrdinary},
      {"10.0.0.7", "eth0", kLanClassOrdinary},
      {"203.0.113.9", "enp3s0", kLanClassOrdinary},  // public IPv4 is still the LAN's
      {"fd00::5", "eth0", kLanClassOrdinary},        // unique-local ranks with IPv4
      {"fc00::1", "eth0", kLanClassOrdinary},
      {"fe00::1", "eth0", kLanClassOtherV6},  // just outside fc00::/7
      {"2001:db8::5", "eth0", kLanClassOtherV6},
      {"10.8.0.2", "wg0", kLanClassTunnel},
      {"10.8.0.6", "tun0", kLanClassTunnel},
      {"100.64.0.3", "utun4", kLanClassTunnel},
      {"10.64.0.1", "ppp0", kLanClassTunnel},
      {"10.1.0.1", "ipsec0", kLanClassTunnel},
      {"fd7a::9", "WG1", kLanClassTunnel},  // names compare in small letters
      {"169.254.10.1", "eth0", kLanClassLinkLocal},
      {"fe80::1", "eth0", kLanClassLinkLocal},
      {"febf::1", "eth0", kLanClassLinkLocal},
      {"fe80::2", "wg0", kLanClassLinkLocal},  // address tests before name tests
      {"127.0.0.1", "lo", kLanClassLoopback},
      {"127.5.5.5", "lo", kLanClassLoopback},
      {"::1", "lo", kLanClassLoopback},
      {"127.0.0.1", "docker0", kLanClassLoopback},
      {"172.17.0.1", "docker0", kLanClassVirtual},
      {"192.168.122.1", "virbr0", kLanClassVirtual},
      {"172.18.0.1", "br-3f2a9c1d7e6b", kLanClassVirtual},
      {"fd00::2", "veth1a2b3c", kLanClassVirtual},
      {"172.20.0.1", "vEthernet (Default Switch)", kLanClassVirtual},
      {"192.168.56.1", "vboxnet0", kLanClassVirtual},
      {"172.16.5.1", "vmnet8", kLanClassVirtual},
      {"10.0.3.1", "tap0", kLanClassVirtual},
      {"fe80::3", "awdl0", kLanClassLinkLocal},
      {"2001:db8::7", "llw0", kLanClassVirtual},
      {"192.168.2.1", "bridge0", kLanClassVirtual},
      {"192.168.1.30", "br0", kLanClassOrdinary},  // "br-" only, not any bridge name
      {"192.168.1.31", "t", kLanClassOrdinary},    // one letter: no name test
      {"192.168.1.32", "", kLanClassOrdinary},
      {"2001:db8::8", "tu", kLanClassOtherV6},  // shorter than every prefix it begins
      {"192.168.1.33", "eth-tun0", kLanClassOrdinary},
  };
  for (const auto& c : cases) EXPECT_EQ(lan_address_class(c.ip, c.iface), c.want) << c.ip << " on " << c.iface;
}

// Puts a star after the preferred address, so one comparison covers both the order and the mark.
std::vector<std::string> ips(const std::vector<InterfaceAddress>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.ip + (a.preferred ? "*" : ""));
  return out;
}

TEST(LanAddressOrder, ClassesInPreferenceOrderTheFirstReachableMarked) {
  const std::vector<InterfaceAddress> listed = {
      {"lo", "127.0.0.1"},      {"docker0", "172.17.0.1"}, {"wg0", "10.8.0.2"},
      {"eth0", "fe80::1"},      {"eth0", "2001:db8::5"},   {"virbr0", "192.168.122.1"},
      {"eth0", "192.168.1.20"}, {"eth0", "fd00::7"},       {"lo", "::1"},
      {"wlan0", "10.0.0.7"},    {"veth9f", "169.254.3.3"}, {"br-77aa", "172.18.0.1"},
      {"eth0", "192.168.1.20"},  // the same address twice is listed twice, offered once
  };
  const auto ordered = lan_address_order(listed);
  EXPECT_EQ(ips(ordered), (std::vector<std::string>{"192.168.1.20*", "fd00::7", "10.0.0.7", "192.168.1.20",
                                                    "2001:db8::5", "10.8.0.2", "fe80::1", "169.254.3.3", "172.17.0.1",
                                                    "192.168.122.1", "172.18.0.1", "127.0.0.1", "::1"}));
  EXPECT_EQ(ordered[9].lan_class, kLanClassVirtual);
  EXPECT_EQ(ordered[9].interface, "virbr0");
  // Only the first three classes are offered, so the list ends with the tunnel address.
  EXPECT_EQ(lan_dial_hosts(ordered),
            (std::vector<std::string>{"192.168.1.20", "fd00::7", "10.0.0.7", "2001:db8::5", "10.8.0.2"}));
  // Sorting a sorted list changes nothing, marks included, so callers may order a list again
  // without harm.
  EXPECT_EQ(lan_address_order(ordered), ordered);
}

TEST(LanAddressOrder, WithoutOrdinaryAddressesTheNextReachableClassIsPreferred) {
  const struct {
    std::vector<InterfaceAddress> listed;
    std::vector<std::string> want;
  } cases[] = {
      // A WireGuard IPv4 and a global IPv6: the IPv6 one first and preferred.
      {{{"wg0", "10.8.0.2"}, {"eth0", "2001:db8::9"}}, {"2001:db8::9*", "10.8.0.2"}},
      {{{"lo", "127.0.0.1"}, {"tun0", "10.9.0.1"}, {"docker0", "172.17.0.1"}},
       {"10.9.0.1*", "172.17.0.1", "127.0.0.1"}},
      // Nothing another device can reach: nothing is marked, nothing offered.
      {{{"lo", "127.0.0.1"}, {"eth0", "fe80::1"}, {"docker0", "172.17.0.1"}}, {"fe80::1", "172.17.0.1", "127.0.0.1"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const auto ordered = lan_address_order(c.listed);
    EXPECT_EQ(ips(ordered), c.want);
    // No star on the first entry means no reachable address, because reachable classes sort to the
    // front. The empty test has to come first, since front() needs an element.
    if (c.want.empty() || c.want.front().back() != '*') {
      EXPECT_TRUE(lan_dial_hosts(ordered).empty());
    }
  }
  // A mark the list came with is not kept.
  EXPECT_FALSE(lan_address_order({{"docker0", "172.17.0.1", true, kLanClassOrdinary}}).front().preferred);
}

}  // namespace
}  // namespace kst::pairing
