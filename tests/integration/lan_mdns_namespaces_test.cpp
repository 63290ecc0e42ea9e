// The mesh on real multicast DNS: hosts in network namespaces, each with an avahi-daemon of its
// own. The nodes find each other (and avahi's own browser sees their TXT id/name/v), an
// independent stack (python3-zeroconf) is found too, a node killed outright is found again when it
// returns, the web label's probe sees a name another machine holds, and a node on a host without a
// responder says so and still reaches a manual peer. On hosts with IPv6 link-local addresses alone
// the same holds, each address dialled through its own interface.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "platform/mdns.hpp"
#include "platform/threads.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/netns_avahi.hpp"
#include "tests/support/netns_hosts.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string node_id(int i) { return "0a00000" + std::to_string(i); }

// A responder of its own on each of the hosts 1 to `count`; none when one does not start.
std::optional<std::vector<NetnsAvahi>> responders(const NetnsHosts& hosts, int count, const std::filesystem::path& dir,
                                                  NetnsAvahi::Family family = NetnsAvahi::Family::kIpv4) {
  std::vector<NetnsAvahi> out;
  for (int i = 1; i <= count; ++i) {
    auto a = NetnsAvahi::start(hosts, i, dir, family);
    if (!a) return std::nullopt;
    out.push_back(std::move(*a));
  }
  return out;
}

struct MdnsMesh {
  NetnsHosts& hosts;
  TempDir& dir;
  std::string members;

  std::optional<ChildProcess> node(int i, std::vector<std::string> env, const std::string& manual = "") {
    const auto folder = dir.path() / node_id(i);
    std::filesystem::create_directories(folder);
    env.push_back("KST_TEST_MDNS=1");
    ChildOptions o;
    o.argv = hosts.inside(i, {KST_LAN_MESH_NODE_BIN, "41952", "1", std::to_string(10 + i), node_id(i), folder.string(),
                              members, manual, "0a000009"});
    o.env = std::move(env);
    o.stdout_path = log(i);
    o.stderr_path = log(i).string() + ".err";
    return ChildProcess::start(o);
  }
  std::filesystem::path log(int i) const { return dir.path() / (node_id(i) + ".log"); }
  std::string text(int i) const { return read_file(log(i)); }
};

TEST(LanMdnsNamespaces, NodesFindEachOtherOverTheirOwnRespondersAndAnIndependentStack) {
  auto hosts = NetnsHosts::create(4);
  if (!hosts) GTEST_SKIP() << "network namespaces are not available here";
  TempDir dir;
  auto started = responders(*hosts, 3, dir.path());
  if (!started) GTEST_SKIP() << "avahi-daemon does not start here";
  std::vector<NetnsAvahi>& avahi = *started;
  MdnsMesh mesh{*hosts, dir, "0a000001:11,0a000002:12,0a000003:13,0a000004:14"};
  std::vector<ChildProcess> nodes;
  for (int i = 1; i <= 3; ++i) {
    auto n = mesh.node(i, avahi[i - 1].env());
    ASSERT_TRUE(n);
    nodes.push_back(std::move(*n));
  }
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(wait_until([&] { return mesh.text(i).find("advertising as " + node_id(i)) != std::string::npos; }, 15s))
        << mesh.text(i);

  // avahi's own browser in the first host lists the other two with their TXT properties.
  RunResult browse;
  const auto listed = [&](int i) {
    return browse.out.find(";" + node_id(i) + ";_kestralon._tcp;local;") != std::string::npos &&
           browse.out.find("\"id=" + node_id(i) + "\"") != std::string::npos &&
           browse.out.find("\"name=node " + node_id(i) + "\"") != std::string::npos;
  };
  ASSERT_TRUE(wait_until(
      [&] {
        browse = run_program(hosts->inside(1, {"avahi-browse", "-rpt", "_kestralon._tcp"}), avahi[0].env(), 10s);
        return listed(2) && listed(3);
      },
      20s))
      << browse.out << browse.err;
  EXPECT_NE(browse.out.find("\"v=1\""), std::string::npos);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      if (i != j) {
        ASSERT_TRUE(wait_until(
            [&] { return mesh.text(i).find("lan: discovered peer " + node_id(j)) != std::string::npos; }, 20s))
            << mesh.text(i);
      }

  // What they found they dial: without a manual peer, the three journals come to one digest.
  const auto digest = [&](int i) {
    const std::string text = mesh.text(i);
    const auto at = text.rfind("journal ");
    return at == std::string::npos ? std::string() : text.substr(at + 8, 64);
  };
  ASSERT_TRUE(
      wait_until([&] { return digest(1).size() == 64 && digest(2) == digest(1) && digest(3) == digest(1); }, 30s))
      << mesh.text(1) << mesh.text(2) << mesh.text(3);
  // Each session that reached a member is remembered with the address it reached, for the next start.
  const auto book_of = [&](int i) { return read_file(dir.path() / node_id(i) / "peers.json"); };
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string book = book_of(1);
        return book.find("\"10.77.0.2:41952\"") != std::string::npos &&
               book.find("\"10.77.0.3:41952\"") != std::string::npos;
      },
      20s))
      << book_of(1);

  // An independent multicast DNS stack in a host of its own announces a fourth device.
  const auto script = dir.path() / "publish.py";
  std::ofstream(script) << "import socket, sys, time\n"
                           "from zeroconf import Zeroconf, ServiceInfo, IPVersion\n"
                           "zc = Zeroconf(interfaces=['10.77.0.4'], ip_version=IPVersion.V4Only)\n"
                           "info = ServiceInfo('_kestralon._tcp.local.', '0a000004._kestralon._tcp.local.',\n"
                           "    addresses=[socket.inet_aton('10.77.0.4')], port=41952,\n"
                           "    properties={'id': '0a000004', 'name': 'zeroconf desk', 'v': '1'})\n"
                           "zc.register_service(info)\n"
                           "print('registered', flush=True)\n"
                           "while True: time.sleep(1)\n";
  ChildOptions py;
  py.argv = hosts->inside(4, {"/usr/bin/python3", script.string()});
  py.stdout_path = dir.path() / "zc.out";
  py.stderr_path = dir.path() / "zc.err";
  auto publisher = ChildProcess::start(py);
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(wait_until(
      [&] { return mesh.text(1).find("lan: discovered peer 0a000004 (zeroconf desk)") != std::string::npos; }, 20s))
      << mesh.text(1) << read_file(dir.path() / "zc.err");
  publisher->stop();

  // A node killed outright: its responder withdraws what it registered, and it is found again when it returns.
  ::kill(nodes[1].pid(), SIGKILL);
  (void)nodes[1].wait_for(5s);
  ASSERT_TRUE(
      wait_until([&] { return mesh.text(1).find("lan: peer 0a000002 went offline") != std::string::npos; }, 20s))
      << mesh.text(1);
  const std::size_t before = occurrences(mesh.text(1), "lan: discovered peer 0a000002");
  auto back = mesh.node(2, avahi[1].env());
  ASSERT_TRUE(back);
  nodes[1] = std::move(*back);
  ASSERT_TRUE(wait_until([&] { return occurrences(mesh.text(1), "lan: discovered peer 0a000002") > before; }, 20s))
      << mesh.text(1);

  // The web label's probe: office.local held by another machine is taken; an unheld name is free.
  ChildOptions hold;
  hold.argv = hosts->inside(3, {"avahi-publish", "-a", "-R", "office.local", "10.77.0.3"});
  hold.env = avahi[2].env();
  hold.stdout_path = dir.path() / "publish.out";
  hold.stderr_path = dir.path() / "publish.err";
  auto holder = ChildProcess::start(hold);
  ASSERT_TRUE(holder);
  // Its output is buffered: the probe below waits for the name to be established.
  RunResult probe;
  ASSERT_TRUE(wait_until(
      [&] {
        probe = run_program(hosts->inside(1, {KST_MDNS_PROBE_BIN, "office.local", "10.77.0.1"}), avahi[0].env(), 10s);
        return probe.out == "taken\n";
      },
      15s))
      << probe.out << probe.err << read_file(dir.path() / "publish.out") << read_file(dir.path() / "publish.err");
  // "free" comes only when the probe's own wait has run out: on a loaded machine the sanitized
  // probe's start adds seconds to it.
  probe = run_program(hosts->inside(1, {KST_MDNS_PROBE_BIN, "nobody-here.local", "10.77.0.1"}), avahi[0].env(), 30s);
  EXPECT_EQ(probe.out, "free\n") << probe.err;
  // The holder's own address does not make the name taken for it.
  probe = run_program(hosts->inside(3, {KST_MDNS_PROBE_BIN, "office.local", "10.77.0.3"}), avahi[2].env(), 30s);
  EXPECT_EQ(probe.out, "free\n") << probe.err;
  holder->stop();

  // A host without a responder: one clear line, and a manual peer still connects.
  auto lonely =
      mesh.node(4, environment_with({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "none.sock").string()}}),
                "10.77.0.1:41952");
  ASSERT_TRUE(lonely);
  const std::string unavailable =
      "lan: multicast DNS is not available (avahi-daemon is not running); nearby devices will not be found, manual "
      "peers still work";
  ASSERT_TRUE(wait_until([&] { return mesh.text(4).find(unavailable) != std::string::npos; }, 10s)) << mesh.text(4);
  EXPECT_EQ(occurrences(mesh.text(4), unavailable), 1u);
  ::kill(lonely->pid(), SIGUSR1);
  ASSERT_TRUE(wait_until([&] { return mesh.text(4).find("lan: manual peer 0a000001") != std::string::npos; }, 15s))
      << mesh.text(4);
  EXPECT_NE(mesh.text(4).find("verified at 10.77.0.1:41952"), std::string::npos) << mesh.text(4);

  lonely->stop();
  for (auto& n : nodes) n.stop();
  // No error line (a failed dial of the zeroconf "device", where nothing listens, is only reported).
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(("\n" + mesh.text(i)).find("\nerror: "), std::string::npos) << mesh.text(i);
}

// Two new computers on their first-run screens at once: each announces that it waits for set-up
// under a random name on its own host, so a third one resolves both, each to its own address. (A
// single host name shared by every waiting computer would be held by the first; the second's
// announcement would then point at the first one's address.) The third one hears nobody before they
// announce, its own announcement left out, and hears them after.
TEST(LanMdnsNamespaces, TwoComputersWaitingForSetUpAreBothAnnouncedEachAtItsOwnAddress) {
  auto hosts = NetnsHosts::create(3);
  if (!hosts) GTEST_SKIP() << "network namespaces are not available here";
  TempDir dir;
  auto started = responders(*hosts, 3, dir.path());
  if (!started) GTEST_SKIP() << "avahi-daemon does not start here";
  std::vector<NetnsAvahi>& avahi = *started;
  // Before anyone announces, the third host hears nobody: its own announcement does not count.
  const auto hears = [&](const char* seconds) {
    return run_program(hosts->inside(3, {KST_MDNS_PROBE_BIN, "--hears-others", seconds}), avahi[2].env(), 40s).out;
  };
  EXPECT_EQ(hears("3"), "nobody\n");
  std::vector<ChildProcess> waiting;
  for (int i = 1; i <= 2; ++i) {
    ChildOptions o;
    o.argv = hosts->inside(i, {KST_MDNS_PROBE_BIN, "--setup-waiting"});
    o.env = avahi[i - 1].env();
    o.stdout_path = dir.path() / ("waiting" + std::to_string(i) + ".out");
    o.stderr_path = dir.path() / ("waiting" + std::to_string(i) + ".err");
    auto c = ChildProcess::start(o);
    ASSERT_TRUE(c);
    waiting.push_back(std::move(*c));
  }
  const auto instance = [&](int i) {
    const std::string out = read_file(dir.path() / ("waiting" + std::to_string(i) + ".out"));
    const auto at = out.find("announced ");
    if (at == std::string::npos) return std::string();
    const std::string name = out.substr(at + 10, 32);  // 32 hex digits
    return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos ? name : std::string();
  };
  for (int i = 1; i <= 2; ++i)
    ASSERT_TRUE(wait_until([&] { return instance(i).size() == 32; }, 20s))
        << read_file(dir.path() / ("waiting" + std::to_string(i) + ".err"));
  EXPECT_NE(instance(1), instance(2));

  // avahi's own browser on the third host:
  // "=;eth0;IPv4;<instance>;_kestralon-setup._tcp;local;<host>;<address>;<port>;"
  RunResult browse;
  const auto resolved_at = [&](int i) {
    return browse.out.find(";" + instance(i) + ";_kestralon-setup._tcp;local;peer" + std::to_string(i) + ".local;" +
                           hosts->address(i) + ";0;") != std::string::npos;
  };
  EXPECT_TRUE(wait_until(
      [&] {
        browse = run_program(hosts->inside(3, {"avahi-browse", "-rpt", "_kestralon-setup._tcp"}), avahi[2].env(), 10s);
        return resolved_at(1) && resolved_at(2);
      },
      20s))
      << browse.out << browse.err;
  // Now it hears the others' announcements: discovery works on this network.
  EXPECT_EQ(hears("20"), "heard\n");
  for (auto& w : waiting) w.stop();
}

// Hosts with IPv6 link-local addresses alone: an address is reachable only through the interface it
// was announced on, so discovery keeps that interface as the address's zone, and the dial uses it.
TEST(LanMdnsNamespaces, LinkLocalOnlyPeersAreFoundDialledAndRemembered) {
  auto hosts = NetnsHosts::create(3, NetnsHosts::Addresses::kLinkLocalOnly);
  if (!hosts) GTEST_SKIP() << "network namespaces are not available here";
  TempDir dir;
  auto started = responders(*hosts, 2, dir.path(), NetnsAvahi::Family::kIpv6);
  if (!started) GTEST_SKIP() << "avahi-daemon does not start here";
  std::vector<NetnsAvahi>& avahi = *started;
  std::string ll[4];
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(wait_until([&] { return !(ll[i] = hosts->link_local_address(i)).empty(); }, 10s)) << i;
  }
  const auto eth0_index = [&](int i) {
    auto r = run_program(hosts->inside(i, {"cat", "/sys/class/net/eth0/ifindex"}), {}, 5s);
    return r.out.substr(0, r.out.find('\n'));
  };
  MdnsMesh mesh{*hosts, dir, "0a000001:11,0a000002:12,0a000003:13"};
  std::vector<ChildProcess> nodes;
  for (int i = 1; i <= 2; ++i) {
    auto n = mesh.node(i, avahi[i - 1].env());
    ASSERT_TRUE(n);
    nodes.push_back(std::move(*n));
  }
  const auto digest = [&](int i) {
    const std::string text = mesh.text(i);
    const auto at = text.rfind("journal ");
    return at == std::string::npos ? std::string() : text.substr(at + 8, 64);
  };
  for (int i = 1; i <= 2; ++i)
    ASSERT_TRUE(wait_until(
        [&] { return mesh.text(i).find("lan: discovered peer " + node_id(3 - i)) != std::string::npos; }, 20s))
        << mesh.text(i);
  ASSERT_TRUE(wait_until([&] { return digest(1).size() == 64 && digest(2) == digest(1); }, 30s))
      << mesh.text(1) << mesh.text(2);
  // The address remembered is the peer's link-local one with this host's interface as its zone.
  const std::string remembered = "\"[" + ll[2] + "%" + eth0_index(1) + "]:41952\"";
  ASSERT_TRUE(wait_until(
      [&] { return read_file(dir.path() / node_id(1) / "peers.json").find(remembered) != std::string::npos; }, 20s))
      << remembered << "\n"
      << read_file(dir.path() / node_id(1) / "peers.json");

  // A manual peer typed with its zone, on a host without a responder.
  const std::string typed = "[" + ll[1] + "%" + eth0_index(3) + "]:41952";
  auto manual = mesh.node(
      3, environment_with({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "none.sock").string()}}), typed);
  ASSERT_TRUE(manual);
  ASSERT_TRUE(
      wait_until([&] { return mesh.text(3).find("lan: multicast DNS is not available") != std::string::npos; }, 10s))
      << mesh.text(3);
  ::kill(manual->pid(), SIGUSR1);
  ASSERT_TRUE(wait_until([&] { return mesh.text(3).find("verified at " + typed) != std::string::npos; }, 15s))
      << mesh.text(3);

  manual->stop();
  for (auto& n : nodes) n.stop();
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(("\n" + mesh.text(i)).find("\nerror: "), std::string::npos) << mesh.text(i);
}

// A responder whose daemon restarts: what it registered is given to the new daemon (avahi's own
// browser on that host lists it), and its browse, still open, reports the other host's instance
// gone with the daemon and found again once it is back.
TEST(LanMdnsNamespaces, ARegistrationAndABrowseOutliveARestartOfTheDaemon) {
  if (!std::filesystem::exists("/usr/bin/avahi-browse")) GTEST_SKIP() << "avahi-browse is not installed";
  auto hosts = NetnsHosts::create(2);
  if (!hosts) GTEST_SKIP() << "network namespaces are not available here";
  TempDir dir;
  auto started = responders(*hosts, 2, dir.path());
  if (!started) GTEST_SKIP() << "avahi-daemon does not start here";
  std::vector<NetnsAvahi>& avahi = *started;
  const auto out = [&](int i) { return dir.path() / ("hold" + std::to_string(i) + ".out"); };
  std::vector<ChildProcess> probes;
  for (int i = 1; i <= 2; ++i) {
    ChildOptions o;
    o.argv = hosts->inside(i, {KST_MDNS_PROBE_BIN, "--hold", "probe-" + std::to_string(i)});
    o.env = avahi[i - 1].env();
    o.stdout_path = out(i);
    o.stderr_path = out(i).string() + ".err";
    auto p = ChildProcess::start(o);
    ASSERT_TRUE(p);
    probes.push_back(std::move(*p));
  }
  const std::string two = "probe-2._kestralon-probe._tcp.local";
  const auto seen = [&](int i, const std::string& line) { return occurrences(read_file(out(i)), line + "\n"); };
  const auto both = [&] {
    return read_file(out(1)) + read_file(out(1).string() + ".err") + read_file(out(2)) +
           read_file(out(2).string() + ".err");
  };
  ASSERT_TRUE(wait_until(
      [&] { return seen(1, "found " + two) > 0 && seen(2, "found probe-1._kestralon-probe._tcp.local") > 0; }, 20s))
      << both();

  ASSERT_TRUE(avahi[0].restart_daemon());
  RunResult listed;
  EXPECT_TRUE(wait_until(
      [&] {
        listed = run_program(hosts->inside(1, {"/usr/bin/avahi-browse", "-pt", "_kestralon-probe._tcp"}),
                             avahi[0].env(), 10s);
        return listed.out.find(";probe-1;_kestralon-probe._tcp;") != std::string::npos;
      },
      30s))
      << listed.out << listed.err << both();
  EXPECT_TRUE(wait_until([&] { return seen(1, "gone " + two) > 0 && seen(1, "found " + two) > 1; }, 30s)) << both();
  EXPECT_EQ(read_file(out(1)).find("closed"), std::string::npos);
}
// The responder's appearance is awaited, not looked for now and then: a wait begun while the
// daemon is stopped is told once it starts, by the real daemon taking its name on the bus.
TEST(LanMdnsNamespaces, AWaitForTheResponderIsToldWhenTheDaemonStartsLater) {
  auto hosts = NetnsHosts::create(1);
  if (!hosts) GTEST_SKIP() << "network namespaces are not available here";
  TempDir dir;
  auto avahi = NetnsAvahi::start(*hosts, 1, dir.path());
  if (!avahi) GTEST_SKIP() << "avahi-daemon does not start here";
  avahi->stop_daemon();
  // This process is the daemon's client through the bus alone (its own test process: ctest runs
  // each test apart).
  const std::string bus = avahi->bus_env();
  ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.substr(bus.find('=') + 1).c_str(), 1), 0);
  std::atomic<int> told{0};
  auto wait = platform::mdns_await_responder(platform::linux_thread_launcher(), [&] { ++told; });
  ASSERT_TRUE(wait.ok()) << wait.error().to_string();
  EXPECT_FALSE(platform::system_mdns_responder(platform::linux_thread_launcher()).ok()) << "the daemon still ran";
  EXPECT_EQ(told.load(), 0);
  ASSERT_TRUE(avahi->start_daemon());
  EXPECT_TRUE(wait_until([&] { return told.load() == 1; }, 10s)) << "the daemon's start was not told";
  EXPECT_TRUE(platform::system_mdns_responder(platform::linux_thread_launcher()).ok());
  wait.value().reset();
  EXPECT_EQ(told.load(), 1);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace kst::test
