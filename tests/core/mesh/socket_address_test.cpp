/*
 * Checks how addresses are read, written and classed, mostly through tables of texts with the
 * expected outcome. Parsing goes from strict to loose: an IP address alone, the same with a
 * required port, then a typed host that may be a name and falls back to a default port. Texts from
 * a peer have their own parsers, which refuse zones. The LAN check works on a socket address that
 * is already parsed.
 */
#include "core/mesh/socket_address.hpp"

#include <gtest/gtest.h>

namespace kst::mesh {
namespace {

// An embedded IPv4 part takes the place of the last two groups, so it may only stand at the end. A
// "::" must stand for at least one group: 1:2:3:4:5:6:7::8 already has eight and is refused. A
// zone is a decimal number from 1 to 4294967295 without leading zeros.
TEST(SocketAddress, IpAddressTexts) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"192.168.1.20", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"256.1.1.1", false},
      {"01.2.3.4", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"1.2.3.4 ", false},
      {"host.local", false},
      {"", false},
      {"::", true},
      {"::1", true},
      {"fd00::1", true},
      {"FE80::A:b", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1::2::3", false},
      {"12345::", false},
      {"::ffff:10.0.0.1", true},
      {"::ffff:10.0.0.256", false},
      {"1.2.3.4::", false},
      {":1::", false},
      {"fe80::1%eth0", false},  // the zone is the interface's index here
      {"fe80::1%3", true},
      {"febf::1%4294967295", true},
      {"fe80::1%4294967296", false},
      {"fe80::1%0", false},
      {"fe80::1%03", false},
      {"fe80::1%", false},
      {"fd00::1%3", false},  // only a link-local address has a zone
      {"10.0.0.1%3", false},
      {"1:2:3:4:5:6:7::8", false},
      {"0:0:0:0:0:ffff:1.2.3.4", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ip_address(c.text).has_value(), c.ok) << c.text;

  auto mapped = parse_ip_address("::ffff:10.0.0.1");
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(mapped->v6);
  EXPECT_EQ(mapped->bytes[10], 0xff);
  EXPECT_EQ(mapped->bytes[12], 10);
  EXPECT_EQ(mapped->bytes[15], 1);
  EXPECT_EQ(parse_ip_address("1::8")->bytes[15], 8);
}

TEST(SocketAddress, SocketAddressTexts) {
  struct Case {
    const char* text;
    bool ok;
    std::uint16_t port;
  } cases[] = {
      {"192.168.1.20:41952", true, 41952},
      {"[fd00::1]:80", true, 80},
      {"10.0.0.1:0", true, 0},
      {"10.0.0.1:65535", true, 65535},
      {"10.0.0.1:65536", false, 0},
      {"10.0.0.1", false, 0},
      {"10.0.0.1:", false, 0},
      {"fd00::1:80", false, 0},
      {"[fd00::1]", false, 0},
      {"[fd00::1]80", false, 0},
      {"[10.0.0.1]:80", false, 0},
      {"10.0.0.1:+80", false, 0},
      {"[fe80::1%7]:41952", true, 41952},
      {"[fe80::1%x]:41952", false, 0},
  };
  for (const auto& c : cases) {
    auto a = parse_socket_address(c.text);
    EXPECT_EQ(a.has_value(), c.ok) << c.text;
    // Refused rows carry port 0 only to fill the field; it is compared only when parsing succeeds,
    // since 0 is also a valid port.
    if (a) {
      EXPECT_EQ(a->port, c.port) << c.text;
    }
  }
}

// A zone is kept through the text forms, orders and compares, and is never taken from a peer.
TEST(SocketAddress, LinkLocalZones) {
  const auto zoned = parse_socket_address("[FE80::A%12]:41952");
  ASSERT_TRUE(zoned);
  EXPECT_EQ(zoned->ip.scope, 12u);
  EXPECT_EQ(socket_address_text(*zoned), "[fe80::a%12]:41952");
  EXPECT_EQ(ip_address_text(*parse_ip_address("fe80::a%12")), "fe80::a%12");
  // Same address bytes, different zone: 12 sorts before 13, and the two are unequal because a
  // link-local address only names a host on one link.
  const auto other_link = parse_socket_address("[fe80::a%13]:41952");
  EXPECT_NE(*zoned, *other_link);
  EXPECT_TRUE(zoned->ip < other_link->ip);
  EXPECT_FALSE(parse_peer_socket_address("[fe80::a%12]:41952"));
  EXPECT_FALSE(parse_peer_ip_address("fe80::a%12"));
  EXPECT_TRUE(parse_peer_ip_address("fe80::a"));
  // The host is split off as text and its zone is not checked, so eth0 passes here although
  // parse_ip_address refuses it.
  EXPECT_EQ(parse_host_port("fe80::1%3", 41952), (HostPort{"fe80::1%3", 41952}));
  EXPECT_EQ(parse_host_port("fe80::1%eth0", 41952), (HostPort{"fe80::1%eth0", 41952}));
  EXPECT_EQ(parse_host_port("[fe80::1%eth0]:7", 41952), (HostPort{"fe80::1%eth0", 7}));
}

TEST(SocketAddress, LanRanges) {
  struct Case {
    const char* text;
    bool lan;
  } cases[] = {
      {"10.1.2.3:1", true},
      {"172.16.0.1:1", true},
      {"172.31.255.255:1", true},
      {"172.32.0.1:1", false},
      {"192.168.0.1:1", true},
      {"169.254.9.9:1", true},
      {"100.64.0.1:1", true},
      {"100.127.255.255:1", true},
      {"100.128.0.1:1", false},
      {"8.8.8.8:53", false},
      {"127.0.0.1:1", false},
      {"192.168.0.1:0", false},
      {"[fd00::1]:1", true},
      {"[fc00::1]:1", true},
      {"[fe80::1]:1", false},
      {"[::1]:1", false},
      {"[::ffff:192.168.1.1]:1", true},
      {"[::ffff:8.8.8.8]:1", false},
      {"[ff02::1]:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_lan_socket_addr(*parse_socket_address(c.text)), c.lan) << c.text;
}

// One colon splits host from port. With several colons and no brackets the whole text is an IPv6
// host with the default port, or nothing, so a port after IPv6 needs brackets.
TEST(SocketAddress, TypedHostAndPort) {
  struct Case {
    const char* text;
    std::optional<HostPort> want;
  };
  const Case cases[] = {
      {"192.168.1.20", HostPort{"192.168.1.20", 41952}},
      {"192.168.1.20:5000", HostPort{"192.168.1.20", 5000}},
      {"desk.local", HostPort{"desk.local", 41952}},
      {"desk.local:0", HostPort{"desk.local", 0}},
      {"fe80::1", HostPort{"fe80::1", 41952}},
      {"::ffff:10.0.0.1", HostPort{"::ffff:10.0.0.1", 41952}},
      {"[fe80::1]", HostPort{"fe80::1", 41952}},
      {"[fe80::1]:5000", HostPort{"fe80::1", 5000}},
      {"[fe80::1%eth0]:5000", HostPort{"fe80::1%eth0", 5000}},
      {"", std::nullopt},
      {":5000", std::nullopt},
      {"[]:5000", std::nullopt},
      {"[fe80::1", std::nullopt},
      {"[fe80::1]5000", std::nullopt},
      {"[fe80::1]:", std::nullopt},
      {"host:", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:-1", std::nullopt},
      {"fe80::1:5000:x", std::nullopt},
      {"a:b:c", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_host_port(c.text, 41952), c.want) << c.text;
}

}  // namespace
}  // namespace kst::mesh
