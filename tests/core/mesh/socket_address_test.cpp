#include "core/mesh/socket_address.hpp"

#include <gtest/gtest.h>

namespace kst::mesh {
namespace {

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
      {"fe80::1%eth0", false},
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
  };
  for (const auto& c : cases) {
    auto a = parse_socket_address(c.text);
    EXPECT_EQ(a.has_value(), c.ok) << c.text;
    if (a) {
      EXPECT_EQ(a->port, c.port) << c.text;
    }
  }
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

}  // namespace
}  // namespace kst::mesh
