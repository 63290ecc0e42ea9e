#include "desktop/web/web_lan_addresses.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::web {
namespace {

using K = ::kst::web::InterfaceKind;

// The Web tab's list: the LAN address first and marked, each class under its kind, and the
// container and VM switch addresses after every reachable one, never marked.
TEST(WebLanAddresses, OrderedAndMarkedByTheLanClassesEachUnderItsKind) {
  const auto shown = web_addresses_from({
      {"lo", "127.0.0.1"},
      {"docker0", "172.17.0.1"},
      {"vEthernet (Default Switch)", "172.20.0.1"},
      {"wg0", "10.8.0.2"},
      {"eth0", "fe80::1"},
      {"eth0", "2001:db8::5"},
      {"wlan0", "192.168.1.20"},
  });
  const std::vector<::kst::web::WebAddress> want = {
      {"192.168.1.20", "wlan0", K::kLan, true},      {"2001:db8::5", "eth0", K::kGlobalV6, false},
      {"10.8.0.2", "wg0", K::kVpn, false},           {"fe80::1", "eth0", K::kLinkLocal, false},
      {"172.17.0.1", "docker0", K::kVirtual, false}, {"172.20.0.1", "vEthernet (Default Switch)", K::kVirtual, false},
      {"127.0.0.1", "lo", K::kLoopback, false},
  };
  EXPECT_EQ(shown, want);
  EXPECT_EQ(web_kind_of_class(kst::pairing::kLanClassOrdinary), K::kLan);
  EXPECT_EQ(web_kind_of_class(9), K::kOther);
}

}  // namespace
}  // namespace kst::desktop::web
