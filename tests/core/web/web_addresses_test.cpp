/*
 * Checks how device names become host labels, and how a sorted list of interface addresses yields
 * the listen list, the allowed hosts and the URL to show. All input is literal tables, so the
 * results do not depend on the network of the machine running the tests.
 */
#include "core/web/web_addresses.hpp"

#include <gtest/gtest.h>

namespace kst::web {
namespace {

TEST(WebHostLabel, FromDeviceNames) {
  // Non-ASCII names are UTF-8 spelled as bytes. Some literals are split after an escape because a
  // hex escape takes in every hex digit that follows: "\x9F" directly before "e" would be read as
  // one escape. Apostrophes vanish, runs of separators become one hyphen, hyphens at the ends are
  // dropped, and a name that leaves nothing falls back to "kestralon".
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
  EXPECT_EQ(web_host_label(std::string(70, 'a')), std::string(63, 'a'));
  // The space becomes a hyphen, giving 64 bytes. Cutting to 63 leaves that hyphen last, and it is
  // dropped too, so 62 letters remain.
  EXPECT_EQ(web_host_label(std::string(62, 'a') + " b"), std::string(62, 'a'));
}

TEST(WebHostLabel, NumberedVariantsStayWithin63Bytes) {
  const std::string long_label(63, 'a');
  EXPECT_EQ(web_hostname_with_suffix("abc", 2), "abc-2");
  // The label gives way, not the number: "-2" leaves room for 61 bytes and "-10" for 60.
  EXPECT_EQ(web_hostname_with_suffix(long_label, 2), std::string(61, 'a') + "-2");
  EXPECT_EQ(web_hostname_with_suffix(long_label, 10), std::string(60, 'a') + "-10");
  // Cutting this label to 61 bytes leaves its own hyphen at the end; it is dropped first, so the
  // result has no double hyphen.
  EXPECT_EQ(web_hostname_with_suffix(std::string(60, 'a') + "-bc", 2), std::string(60, 'a') + "-2");
}

TEST(WebAddresses, WhereTheServerListensAndWhichHostsItTakes) {
  using K = InterfaceKind;
  const std::vector<WebAddress> sorted = {
      {"192.168.1.20", "eth0", K::kLan, true},       {"10.0.0.7", "wlan0", K::kLan, false},
      {"fd00::7", "eth0", K::kLan, false},           {"203.0.113.9", "eth1", K::kLan, false},
      {"172.20.0.3", "eth2", K::kLan, false},        {"2001:db8::5", "eth0", K::kGlobalV6, false},
      {"10.8.0.2", "wg0", K::kVpn, false},           {"169.254.10.1", "eth0", K::kLinkLocal, false},
      {"172.17.0.1", "docker0", K::kVirtual, false}, {"127.0.0.1", "lo", K::kLoopback, false},
      {"10.0.0.7", "wlan0", K::kLan, false},
  };
  EXPECT_EQ(web_preferred_ip_url(sorted, 7777), "http://192.168.1.20:7777");
  // Private IPv4 of ordinary adapters and loopback only, each once: no VPN, container, public or
  // IPv6 address.
  EXPECT_EQ(web_listen_ips(sorted), (std::vector<std::string>{"192.168.1.20", "10.0.0.7", "172.20.0.3", "127.0.0.1"}));
  // The name is accepted with and without ".local", IPv6 addresses appear in brackets, and the
  // loopback names are added although they were not passed in.
  EXPECT_EQ(
      web_allowed_hosts(std::string("desk.local"), {sorted[0], sorted[2]}),
      (std::vector<std::string>{"desk.local", "desk", "192.168.1.20", "[fd00::7]", "localhost", "127.0.0.1", "[::1]"}));
}

// The address shown (and put in the QR code) is always one the server listens on.
TEST(WebAddresses, TheIpUrlIsAnAddressTheServerListensOn) {
  using K = InterfaceKind;
  struct Case {
    const char* what;
    std::vector<WebAddress> sorted;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"nothing a phone can reach",
       {{"169.254.10.1", "eth0", K::kLinkLocal, false}, {"127.0.0.1", "lo", K::kLoopback, false}},
       std::nullopt},
      {"a preferred LAN address outside the private ranges, and no other",
       {{"100.70.1.5", "eth0", K::kLan, true}, {"127.0.0.1", "lo", K::kLoopback, false}},
       std::nullopt},
      {"a preferred address the server skips, then a private one",
       {{"100.70.1.5", "eth0", K::kLan, true}, {"10.0.0.7", "wlan0", K::kLan, false}},
       "http://10.0.0.7:7777"},
      {"no entry marked preferred", {{"192.168.4.2", "eth0", K::kLan, false}}, "http://192.168.4.2:7777"},
  };
  for (const auto& c : cases) EXPECT_EQ(web_preferred_ip_url(c.sorted, 7777), c.url) << c.what;
  // The brackets separate the colons of the address from the one before the port.
  EXPECT_EQ(web_ip_url("fd00::7", 80), "http://[fd00::7]:80");
}

}  // namespace
}  // namespace kst::web
