/*
 * Builds and removes the test network by running `ip` commands and judging them by exit code.
 * create() makes the switch namespace and its bridge, then for each host a veth pair whose p<i>
 * end joins the bridge and whose v<i> end becomes the host's eth0. The other methods work out
 * namespaces, ports and addresses from the prefix and the host number. Programs that must run in a
 * host go through inside(), and the destructor deletes the namespaces.
 */
#include "tests/support/netns_hosts.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>

#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"

namespace kst::test {
namespace {

bool sh(const std::string& command) { return run_command(command + " >/dev/null 2>&1").exit_code == 0; }

}  // namespace

std::optional<NetnsHosts> NetnsHosts::create(int hosts, Addresses addresses) {
  if (::geteuid() != 0 || !find_program("ip")) return std::nullopt;
  // The pid and the serial keep names apart between processes and between calls: pid 812 gives
  // kl812x0-sw, then kl812x1-sw.
  static std::atomic<int> serial{0};
  NetnsHosts made(fmt::format("kl{}x{}", ::getpid(), serial++), hosts);
  const std::string sw = made.prefix_ + "-sw";
  bool ok = sh("ip netns add " + sw) && sh("ip -n " + sw + " link add br0 type bridge") &&
            sh("ip -n " + sw + " link set br0 up");
  // The first command that fails ends its && chain and, through `ok`, the loop.
  for (int i = 1; ok && i <= hosts; ++i) {
    const std::string n = made.ns(i);
    // Without duplicate-address detection the addresses are usable at once.
    ok = sh("ip netns add " + n) && sh("ip netns exec " + n + " sysctl -q net.ipv6.conf.all.accept_dad=0") &&
         sh("ip netns exec " + n + " sysctl -q net.ipv6.conf.default.accept_dad=0") &&
         sh(fmt::format("ip link add v{} netns {} type veth peer name p{} netns {}", i, n, i, sw)) &&
         sh(fmt::format("ip -n {} link set p{} master br0 up", sw, i)) &&
         sh(fmt::format("ip -n {} link set v{} name eth0", n, i)) &&
         (addresses == Addresses::kLinkLocalOnly ||
          sh(fmt::format("ip -n {} addr add {}/24 dev eth0", n, made.address(i)))) &&
         sh(fmt::format("ip -n {} link set eth0 up", n)) && sh(fmt::format("ip -n {} link set lo up", n));
  }
  if (!ok) return std::nullopt;  // the destructor removes what was made
  return made;
}

// A count of -1 marks an object that owns no namespaces, so the moved-from one deletes nothing
// when it is destroyed.
NetnsHosts::NetnsHosts(NetnsHosts&& o) noexcept : prefix_(std::move(o.prefix_)), hosts_(o.hosts_) { o.hosts_ = -1; }

NetnsHosts::~NetnsHosts() { remove(); }

// Exit codes are ignored here: after a create() that stopped halfway, some of these names do not
// exist.
void NetnsHosts::remove() {
  if (hosts_ < 0) return;
  for (int i = 1; i <= hosts_; ++i) sh("ip netns del " + ns(i));
  sh("ip netns del " + prefix_ + "-sw");
  hosts_ = -1;
}

std::string NetnsHosts::ns(int i) const { return fmt::format("{}-{}", prefix_, i); }
std::string NetnsHosts::address(int i) const { return fmt::format("10.77.0.{}", i); }

std::string NetnsHosts::link_local_address(int i) const {
  const auto r = run_program(inside(i, {"/usr/sbin/ip", "-6", "-o", "addr", "show", "dev", "eth0", "scope", "link"}),
                             {}, std::chrono::seconds(5));
  // "2: eth0    inet6 fe80::…/64 scope link …"
  const auto at = r.out.find("inet6 ");
  if (r.exit_code != 0 || at == std::string::npos) return {};
  // "inet6 " is six characters long, so `from` is the address's first character and the cut ends
  // before "/64".
  const auto from = at + 6;
  return r.out.substr(from, r.out.find('/', from) - from);
}

bool NetnsHosts::set_pair_link(int i, int j, bool up) const {
  const std::string sw = prefix_ + "-sw";
  bool ok = true;
  // `&& ok` comes after the command, so the second port is set even when the first one failed.
  for (int port : {i, j})
    ok = sh(fmt::format("ip netns exec {} bridge link set dev p{} isolated {}", sw, port, up ? "off" : "on")) && ok;
  return ok;
}

std::vector<std::string> NetnsHosts::inside(int i, std::vector<std::string> argv) const {
  std::vector<std::string> out{"/usr/sbin/ip", "netns", "exec", ns(i)};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::uint64_t NetnsHosts::link_bytes(int i) const {
  std::uint64_t total = 0;
  for (const char* which : {"rx_bytes", "tx_bytes"}) {
    auto r = run_program(inside(i, {"cat", std::string("/sys/class/net/eth0/statistics/") + which}), {},
                         std::chrono::seconds(5));
    // A counter that cannot be read adds nothing to the total.
    if (r.exit_code == 0) total += std::stoull(r.out);
  }
  return total;
}

}  // namespace kst::test
