#include "tests/support/nat_topology.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/udp.hpp"
#include "tests/support/child_process.hpp"

namespace kst::test {
namespace {

bool run_ok(const std::vector<std::string>& argv) {
  const auto r = run_program(argv, environment_with({}), std::chrono::seconds(20));
  if (r.exit_code != 0) ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
  return r.exit_code == 0;
}

}  // namespace

std::optional<NatTopology> NatTopology::create(bool random_fully) {
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/iptables")) return std::nullopt;
  NatTopology t("kq" + std::to_string(::getpid() % 100000));
  const std::string r = t.ns("r");
  bool ok = true;
  for (const char* n : {"r", "a", "b", "h"}) ok = ok && run_ok({"ip", "netns", "add", t.ns(n)});
  const struct {
    const char* host;
    const char* net;
  } sides[] = {{"a", "1"}, {"b", "2"}, {"h", "3"}};
  for (const auto& s : sides) {
    const std::string h = t.ns(s.host);
    const std::string rif = std::string("r") + s.host;
    ok = ok && run_ok({"ip", "link", "add", "eth0", "netns", h, "type", "veth", "peer", "name", rif, "netns", r});
    ok = ok && run_ok({"ip", "-n", h, "addr", "add", std::string("10.0.") + s.net + ".2/24", "dev", "eth0"});
    ok = ok && run_ok({"ip", "-n", h, "link", "set", "eth0", "up"});
    ok = ok && run_ok({"ip", "-n", h, "link", "set", "lo", "up"});
    ok = ok && run_ok({"ip", "-n", h, "route", "add", "default", "via", std::string("10.0.") + s.net + ".1"});
    ok = ok && run_ok({"ip", "-n", r, "addr", "add", std::string("10.0.") + s.net + ".1/24", "dev", rif});
    ok = ok && run_ok({"ip", "-n", r, "link", "set", rif, "up"});
  }
  ok = ok && run_ok({"ip", "netns", "exec", r, "sysctl", "-q", "net.ipv4.ip_forward=1"});
  for (const char* out : {"rb", "rh"}) {
    std::vector<std::string> nat = {"ip",          "netns", "exec",        r,    "iptables", "-t", "nat",       "-A",
                                    "POSTROUTING", "-s",    "10.0.1.0/24", "-o", out,        "-j", "MASQUERADE"};
    if (random_fully) nat.push_back("--random-fully");
    ok = ok && run_ok(nat);
  }
  ok = ok && run_ok({"ip", "netns", "exec", r, "iptables", "-A", "INPUT", "-p", "udp", "-j", "DROP"});
  // A's private network is not routed from outside: only answers to what A sent get in.
  ok = ok && run_ok({"ip", "netns", "exec", r, "iptables", "-A", "FORWARD", "-d", "10.0.1.0/24", "-m", "conntrack",
                     "--ctstate", "NEW", "-j", "DROP"});
  if (!ok) return std::nullopt;
  return t;
}

NatTopology::~NatTopology() {
  if (prefix_.empty()) return;
  for (const char* n : {"a", "b", "h", "r"})
    (void)run_program({"ip", "netns", "del", ns(n)}, environment_with({}), std::chrono::seconds(10));
}

Result<std::unique_ptr<DatagramSocket>> bind_inside(const std::string& ns, const UdpAddress& at) {
  Result<std::unique_ptr<DatagramSocket>> out = Error("not run");
  std::thread t([&] {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      out = Error(std::string("cannot enter ") + ns + ": " + std::strerror(errno));
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    out = platform::linux_udp_bind(at);
  });
  t.join();
  return out;
}

}  // namespace kst::test
