#include "desktop/filesend/internet_route_network.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kst::desktop::filesend {
namespace {

class ListedInterfaces final : public platform::NetworkInterfaces {
 public:
  explicit ListedInterfaces(std::vector<platform::UnicastAddress> a, std::optional<std::string> route = {})
      : a_(std::move(a)), route_(std::move(route)) {}
  Result<std::vector<platform::UnicastAddress>> unicast_addresses() const override { return a_; }
  std::optional<std::string> default_route_source() const override { return route_; }

 private:
  std::vector<platform::UnicastAddress> a_;
  std::optional<std::string> route_;
};

class ListedResolver final : public platform::NameResolver {
 public:
  explicit ListedResolver(std::vector<std::string> ips) : ips_(std::move(ips)) {}
  Result<std::vector<platform::TcpAddress>> resolve(std::string_view, std::uint16_t port) const override {
    std::vector<platform::TcpAddress> out;
    for (const auto& ip : ips_) out.push_back({ip, port});
    return out;
  }

 private:
  std::vector<std::string> ips_;
};

// The host candidate is the address the default route sends from (here the second interface's),
// not the first interface's.
TEST(InternetRouteNetwork, OffersTheDefaultRoutesAddressAndAnIpv4Helper) {
  const ListedInterfaces interfaces(
      {{"lo", "127.0.0.1"}, {"eth0", "fe80::1"}, {"eth0", "192.168.1.20"}, {"wlan0", "10.0.0.5"}}, "10.0.0.5");
  const ListedResolver resolver({"2001:db8::7", "203.0.113.9"});
  auto net = internet_route_network(interfaces, resolver);
  EXPECT_EQ(net->default_route_address(), "10.0.0.5");
  // This computer's own answer, when it has a default route, is one of its addresses.
  if (auto own = platform::linux_network_interfaces().default_route_source()) {
    const auto all = platform::linux_network_interfaces().unicast_addresses();
    ASSERT_TRUE(all.ok());
    EXPECT_TRUE(std::ranges::any_of(*all, [&](const auto& a) { return a.ip == *own; })) << *own;
  }
  auto helper = net->resolve("helper.example", 3478);
  ASSERT_TRUE(helper.ok());
  EXPECT_EQ(*helper, (UdpAddress{"203.0.113.9", 3478}));

  const ListedInterfaces loopback_only(std::vector<platform::UnicastAddress>{{"lo", "127.0.0.1"}});
  const ListedResolver v6_only({"2001:db8::7"});
  auto bare = internet_route_network(loopback_only, v6_only);
  EXPECT_FALSE(bare->default_route_address());
  EXPECT_FALSE(bare->resolve("helper.example", 3478).value());

  auto socket = net->bind_any();
  ASSERT_TRUE(socket.ok()) << socket.error().message();
  auto local = (*socket)->local_address();
  ASSERT_TRUE(local.ok());
  EXPECT_NE(local->port, 0);
}

}  // namespace
}  // namespace kst::desktop::filesend
