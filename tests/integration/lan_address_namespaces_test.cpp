// The program in a network namespace whose host, besides its LAN interface, has a container
// bridge (docker0, listed by the system before the LAN interface), another bridge (br-…), a VM
// switch (virbr0), a veth pair and a VPN-named interface, each with an address: the join screen
// offers the LAN address first and none of the virtual ones, and web access shows phones the LAN
// address.

#include <gtest/gtest.h>

#include <charconv>

#include "tests/support/child_process.hpp"
#include "tests/support/lan_ns_mesh_test.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;

bool ip_in(const NetnsHosts& hosts, int host, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/sbin/ip");
  const auto r = run_program(hosts.inside(host, args), {}, 15s);
  if (r.exit_code != 0) {
    ADD_FAILURE() << "ip failed: " << r.err;
  }
  return r.exit_code == 0;
}

std::optional<int> link_index(const NetnsHosts& hosts, int host, const std::string& link) {
  const auto r = run_program(hosts.inside(host, {"/usr/sbin/ip", "-o", "link", "show", "dev", link}), {}, 15s);
  int index = 0;
  // "2: eth0@if3: <BROADCAST,…"
  if (r.exit_code != 0 || std::from_chars(r.out.data(), r.out.data() + r.out.size(), index).ec != std::errc())
    return std::nullopt;
  return index;
}

// docker0 takes eth0's interface index (eth0 leaves for a namespace of its own meanwhile and comes
// back with a new, higher one), so the system lists the container bridge's address first.
bool add_other_interfaces(const NetnsHosts& hosts, int host) {
  const auto lan_index = link_index(hosts, host, "eth0");
  if (!lan_index) return false;
  const std::string park = hosts.ns(host) + "-park";
  const auto park_ns = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/sbin/ip", "-n", park});
    return run_program(args, {}, 15s).exit_code == 0;
  };
  if (run_program({"/usr/sbin/ip", "netns", "add", park}, {}, 15s).exit_code != 0) return false;
  const bool moved =
      ip_in(hosts, host, {"link", "set", "eth0", "netns", park}) &&
      ip_in(hosts, host, {"link", "add", "docker0", "index", std::to_string(*lan_index), "type", "bridge"}) &&
      park_ns({"link", "set", "eth0", "netns", hosts.ns(host)});
  (void)run_program({"/usr/sbin/ip", "netns", "del", park}, {}, 15s);
  if (!moved) return false;
  const std::string lan = hosts.address(host) + "/24";
  return ip_in(hosts, host, {"addr", "add", lan, "dev", "eth0"}) && ip_in(hosts, host, {"link", "set", "eth0", "up"}) &&
         ip_in(hosts, host, {"addr", "add", "172.17.0.1/16", "dev", "docker0"}) &&
         ip_in(hosts, host, {"link", "set", "docker0", "up"}) &&
         ip_in(hosts, host, {"link", "add", "br-4f1e2d3c", "type", "bridge"}) &&
         ip_in(hosts, host, {"addr", "add", "172.19.0.1/16", "dev", "br-4f1e2d3c"}) &&
         ip_in(hosts, host, {"link", "set", "br-4f1e2d3c", "up"}) &&
         ip_in(hosts, host, {"link", "add", "virbr0", "type", "bridge"}) &&
         ip_in(hosts, host, {"addr", "add", "192.168.122.1/24", "dev", "virbr0"}) &&
         ip_in(hosts, host, {"link", "set", "virbr0", "up"}) &&
         ip_in(hosts, host, {"link", "add", "veth5c2d", "type", "veth", "peer", "name", "vp5c2d"}) &&
         ip_in(hosts, host, {"addr", "add", "172.18.0.5/16", "dev", "veth5c2d"}) &&
         ip_in(hosts, host, {"link", "set", "veth5c2d", "up"}) && ip_in(hosts, host, {"link", "set", "vp5c2d", "up"}) &&
         ip_in(hosts, host, {"link", "add", "wg0", "type", "veth", "peer", "name", "wgp0"}) &&
         ip_in(hosts, host, {"addr", "add", "10.8.0.2/24", "dev", "wg0"}) &&
         ip_in(hosts, host, {"link", "set", "wg0", "up"}) && ip_in(hosts, host, {"link", "set", "wgp0", "up"});
}

class LanAddressNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override {
    LanNsMeshOptions o{.program = KST_KESTRALON_BIN, .devices = 1, .driven = 0};
    o.prepare_host = add_other_interfaces;
    start_mesh(std::move(o));
  }
  LanNsDevice& desk() { return mesh_->device(0); }
};

TEST_F(LanAddressNamespaces, TheLanAddressIsOfferedNeverAContainerOrVmOne) {
  const NetnsHosts& hosts = mesh_->hosts();
  const auto docker = link_index(hosts, 1, "docker0");
  const auto lan = link_index(hosts, 1, "eth0");
  ASSERT_TRUE(docker && lan);
  ASSERT_LT(*docker, *lan) << "the container bridge is to be listed before the LAN interface";
  const std::string lan_ip = hosts.address(1);

  // The join screen: the LAN address, then the VPN one; none of the bridges' or the veth's.
  EXPECT_EQ(desk().invoke("kst.invoke('lan_join_address_cmd', {}).then((v) => v.hosts.join(' '))"),
            "\"" + lan_ip + " 10.8.0.2\"");

  // Web access: the address shown to phones is the LAN one, and only it is marked; the container
  // bridge, where the server does not listen, is not listed at all.
  EXPECT_EQ(
      desk().invoke(
          "kst.invoke('web_start', {}).then((s) => [s.ip_url.replace(/:[0-9]+$/, ''), "
          "s.addresses.filter((a) => a.preferred).map((a) => a.iface).join(','), "
          "s.addresses.filter((a) => a.ip === '172.17.0.1').map((a) => a.iface + ':' + a.kind).join(',')].join(' '))"),
      "\"http://" + lan_ip + " eth0 \"");
  EXPECT_EQ(desk().invoke("kst.invoke('web_stop', {}).then(() => 'stopped')"), R"("stopped")");
}

}  // namespace
}  // namespace kst::test
