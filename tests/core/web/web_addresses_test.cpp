#include "core/web/web_addresses.hpp"

#include <gtest/gtest.h>

namespace kst::web {
namespace {

TEST(WebHostLabel, FromDeviceNames) {
  const struct {
    std::string_view name;
    std::string_view label;
  } cases[] = {
      {"My PC", "my-pc"},
      {"Ben\xE2\x80\x99s Laptop", "bens-laptop"},
      {"Ben's Laptop", "bens-laptop"},
      {"\xC3\x86r\xC3\xB8 Caf\xC3\xA9", "aero-cafe"},
      {"Stra\xC3\x9F"
       "e",
       "strasse"},
      {"\xC3\x9E\xC3\xB3r", "thor"},
      {"my.pc/office_1", "my-pc-office-1"},
      {" --a--b-- ", "a-b"},
      {"!!!", "kestralon"},
      {"\xD0\x9C\xD0\xBE\xD0\xB9", "kestralon"},
      {"", "kestralon"},
      {"2\xC3\x97"
       "3\xC3\xB7"
       "4",
       "234"},
  };
  for (const auto& c : cases) EXPECT_EQ(web_host_label(c.name), c.label) << c.name;
  EXPECT_EQ(web_host_name("My PC"), "my-pc.local");
  EXPECT_EQ(web_host_label(std::string(70, 'a')), std::string(63, 'a'));
  EXPECT_EQ(web_host_label(std::string(62, 'a') + " b"), std::string(62, 'a'));
}

TEST(WebHostLabel, NumberedVariantsStayWithin63Bytes) {
  const std::string long_label(63, 'a');
  EXPECT_EQ(web_hostname_with_suffix("abc", 2), "abc-2");
  EXPECT_EQ(web_hostname_with_suffix(long_label, 2), std::string(61, 'a') + "-2");
  EXPECT_EQ(web_hostname_with_suffix(long_label, 10), std::string(60, 'a') + "-10");
  EXPECT_EQ(web_hostname_with_suffix(std::string(60, 'a') + "-bc", 2), std::string(60, 'a') + "-2");
}

TEST(WebAddresses, KindsPreferenceAndWhereTheServerListens) {
  const std::vector<WebRawAddress> raw = {
      {"lo", "127.0.0.1"},      {"wg0", "10.8.0.2"},      {"eth0", "2001:db8::5"}, {"docker0", "172.17.0.1"},
      {"eth0", "169.254.10.1"}, {"eth0", "192.168.1.20"}, {"wlan0", "10.0.0.7"},   {"eth0", "fd00::7"},
      {"eth1", "203.0.113.9"},  {"eth0", "fe80::1"},
  };
  const auto sorted = web_classify_addresses(raw);
  std::vector<std::pair<std::string, InterfaceKind>> kinds;
  for (const auto& a : sorted) kinds.emplace_back(a.ip, a.kind);
  using K = InterfaceKind;
  EXPECT_EQ(kinds, (std::vector<std::pair<std::string, InterfaceKind>>{
                       {"192.168.1.20", K::kLan},
                       {"10.0.0.7", K::kLan},
                       {"fd00::7", K::kLan},
                       {"203.0.113.9", K::kLan},
                       {"2001:db8::5", K::kGlobalV6},
                       {"10.8.0.2", K::kVpn},
                       {"169.254.10.1", K::kLinkLocal},
                       {"fe80::1", K::kLinkLocal},
                       {"172.17.0.1", K::kVirtual},
                       {"127.0.0.1", K::kLoopback},
                   }));
  ASSERT_TRUE(sorted[0].preferred);
  for (std::size_t i = 1; i < sorted.size(); ++i) EXPECT_FALSE(sorted[i].preferred) << sorted[i].ip;
  EXPECT_EQ(web_preferred_ip_url(sorted, 7777), "http://192.168.1.20:7777");
  // Private IPv4 of ordinary adapters and loopback only: no VPN, container, public or IPv6 address.
  EXPECT_EQ(web_listen_ips(sorted), (std::vector<std::string>{"192.168.1.20", "10.0.0.7", "127.0.0.1"}));
  EXPECT_EQ(
      web_allowed_hosts(std::string("desk.local"), {sorted[0], sorted[2]}),
      (std::vector<std::string>{"desk.local", "desk", "192.168.1.20", "[fd00::7]", "localhost", "127.0.0.1", "[::1]"}));
}

TEST(WebAddresses, OnlyLinkLocalAndLoopbackPreferNothing) {
  const auto sorted = web_classify_addresses({{"eth0", "169.254.10.1"}, {"lo", "127.0.0.1"}});
  for (const auto& a : sorted) EXPECT_FALSE(a.preferred) << a.ip;
  EXPECT_EQ(web_preferred_ip_url(sorted, 7777), std::nullopt);
  EXPECT_EQ(web_ip_url("fd00::7", 80), "http://[fd00::7]:80");
}

}  // namespace
}  // namespace kst::web
