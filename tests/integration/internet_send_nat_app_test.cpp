// Two kestralon programs of two accounts, each in a host of a home-router NAT (tests/support/
// nat_topology), each driven through its page: B behind the router receives without asking, A on
// the far side sends it a file. Port-preserving masquerading lets the punch through; with
// --random-fully the helper carries it. The saved file's b3sum equals the source's, both transfers
// lists read the file complete on the direct route, the diagnostics of both count the rung that won,
// and no chunk went over the relay.
//
// The programs reach the stand-in account server on their own namespace's loopback (it listens in
// both namespaces), so only the data path crosses the router; the server is told the address it
// would have seen each device's requests come from behind it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <iostream>

#include "core/json/write.hpp"
#include "tests/support/account_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/driven_page.hpp"
#include "tests/support/linked_program.hpp"
#include "tests/support/nat_topology.hpp"
#include "tests/support/quic_route_doubles.hpp"
#include "tests/support/secret_service_fixture.hpp"
#include "tests/support/source_dir.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/udp_helper.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string nat_app_b3sum(const fs::path& path) {
  const auto r = run_command("b3sum --no-names " + shell_quote(path.string()));
  return r.exit_code == 0 ? r.out : "";
}

std::string nat_app_js(std::string_view s) { return json::write(json::Value(s)); }

// One program in namespace `ns` with its own X server (there too), keyring and folders, started by
// a WebKitWebDriver beside it.
struct NatProgram {
  std::string ns;
  TempDir tmp;
  fs::path downloads = tmp / "Downloads";
  std::unique_ptr<XvfbFixture> x;
  std::unique_ptr<SecretServiceFixture> keyring;
  std::optional<ChildProcess> driver;

  LinkedProgramHome where() const {
    return {keyring->bus_address(), tmp / "home", tmp / "config" / "kestralon", tmp / "data" / "kestralon"};
  }
  fs::path driver_dir() const { return tmp / "driver"; }
  std::string log_text() const {
    const fs::path log = tmp / "data" / "kestralon" / "logs" / "kestralon.log";
    return fs::exists(log) ? read_file(log) : "";
  }
  // Its X server and keyring; false, with the reason in `why`.
  bool open(std::string* why) {
    for (const char* sub : {"run", "home", "driver", "Downloads"}) fs::create_directories(tmp / sub);
    ::chmod((tmp / "run").c_str(), 0700);
    x = XvfbFixture::start(why, {"/usr/sbin/ip", "netns", "exec", ns});
    if (x) keyring = SecretServiceFixture::start("test-pw", why);
    return x && keyring;
  }
  bool start() {
    // No system bus: the machine's own multicast DNS responder answers for none of the topology's hosts.
    const std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                       "HOME=" + (tmp / "home").string(),
                                       "XDG_RUNTIME_DIR=" + (tmp / "run").string(),
                                       "XDG_CONFIG_HOME=" + (tmp / "config").string(),
                                       "XDG_DATA_HOME=" + (tmp / "data").string(),
                                       "XDG_STATE_HOME=" + (tmp / "state").string(),
                                       "DISPLAY=" + x->display(),
                                       "DBUS_SESSION_BUS_ADDRESS=" + keyring->bus_address(),
                                       "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (tmp / "no-system-bus").string(),
                                       "NO_AT_BRIDGE=1",
                                       kCpuRenderingEnv};
    driver = ChildProcess::start(
        {{"/usr/sbin/ip", "netns", "exec", ns, "/usr/bin/python3",
          (source_dir() / "tests/integration/lan_driven_device.py").string(), KST_KESTRALON_BIN, driver_dir().string()},
         env,
         tmp / "program.out",
         tmp / "program.err",
         std::nullopt});
    return driver && wait_until([&] { return fs::exists(driver_dir() / "ready"); }, 60s);
  }
  std::string call(const std::string& js) { return driven_page_call(driver_dir(), js); }
  // The rows of its transfers list for `name`, each as "direction status transport".
  std::string transfers_of(const std::string& name) {
    return call("kst.invoke('filesend_transfers').then((l) => l.filter((t) => t.filename === " + nat_app_js(name) +
                ").map((t) => t.direction + ' ' + t.status + ' ' + t.transport).join('|'))");
  }
  // Its raised rung counters, as "name=value" joined by spaces.
  std::string rung_counters() {
    return call(
        "kst.invoke('diagnostics').then((d) => d.reliability.filter((c) => c.name.startsWith('xfer_rung_') && "
        "c.value > 0).map((c) => c.name + '=' + c.value).join(' '))");
  }
  bool stop() {
    if (!driver) return true;
    ::kill(driver->pid(), SIGTERM);
    const auto code = driver->wait_for(100s);
    driver.reset();
    return code == 0;
  }
};

enum class NatRoute { kPunch, kHelper };

class InternetSendNatApp : public ::testing::TestWithParam<NatRoute> {
 protected:
  void TearDown() override {
    for (NatProgram* p : {&a_, &b_}) EXPECT_TRUE(p->stop()) << p->ns;
    if (HasFailure())
      std::cerr << "--- A ---\n"
                << a_.log_text() << "--- B ---\n"
                << b_.log_text() << "--- A's driver ---\n"
                << (fs::exists(a_.tmp / "program.err") ? read_file(a_.tmp / "program.err") : "");
    for (NatProgram* p : {&a_, &b_}) EXPECT_EQ(p->log_text().find("panicked"), std::string::npos);
  }

  // Declared first, so that it goes last: the programs end while their hosts still exist.
  std::optional<NatTopology> topology_;
  NatProgram a_, b_;
};

TEST_P(InternetSendNatApp, AFileCrossesTheNatBetweenTwoProgramsOnTheDirectRoute) {
  const bool punch = GetParam() == NatRoute::kPunch;
  for (const char* tool : {"b3sum", "Xvfb", "dbus-daemon", "gnome-keyring-daemon", "WebKitWebDriver"})
    if (!find_program(tool)) GTEST_SKIP() << tool << " is not installed";
  auto topology = NatTopology::create(/*random_fully=*/!punch);
  if (!topology) GTEST_SKIP() << "needs root, ip and iptables";
  topology_.emplace(std::move(*topology));
  a_.ns = topology_->ns("b");
  b_.ns = topology_->ns("a");
  auto server = AccountServer::start_with_netns({a_.ns, b_.ns}, /*tls=*/false);
  if (!server) GTEST_SKIP() << "python3 missing";
  const std::string alice = "alice@example.org", bob = "bob@example.org";
  server->add_account(alice, "Right-Pass-1");
  server->add_account(bob, "Right-Pass-1");
  auto helper_socket = bind_inside(topology_->ns("h"), {"10.0.3.2", 3478});
  ASSERT_TRUE(helper_socket.ok()) << helper_socket.error().message();
  UdpHelper helper(std::move(*helper_socket));
  server->set_helper("10.0.3.2", 3478, test_helper_ticket());

  std::string why;
  ASSERT_TRUE(a_.open(&why) && b_.open(&why)) << why;
  std::string a_token, b_token;
  const auto direct = [](desktop::settings::AppConfig& c) {
    c.privacy_mode = desktop::settings::PrivacyMode::kPreferDirect;
  };
  why = prepare_linked_program(*server, alice, a_.where(), direct, server->ns_loopback_url(), &a_token);
  ASSERT_TRUE(why.empty()) << why;
  why = prepare_linked_program(
      *server, bob, b_.where(),
      [&](desktop::settings::AppConfig& c) {
        direct(c);
        c.receiving_mode = desktop::settings::ReceivingMode::kAutoAcceptAnyVerified;
        c.save_dir = b_.downloads;
      },
      server->ns_loopback_url(), &b_token);
  ASSERT_TRUE(why.empty()) << why;
  server->set_your_ip(b_token, "10.0.2.1");  // B's requests leave through the router
  server->set_your_ip(a_token, "10.0.2.2");
  ASSERT_TRUE(b_.start()) << b_.log_text();
  ASSERT_TRUE(a_.start()) << a_.log_text();

  const fs::path src = a_.tmp / "holiday.mkv";
  {
    std::string bytes(12u << 20, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (auto& c : bytes) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    write_file(src, bytes);
  }
  // The send's answer comes once the file is across; the page keeps it until asked.
  ASSERT_EQ(a_.call("Promise.resolve(kst.invoke('filesend_send', {toEmail: " + nat_app_js(bob) + ", paths: [" +
                    nat_app_js(src.string()) +
                    "], toDeviceId: null}).then((r) => { window.__sent = r; },"
                    " (e) => { window.__sent = 'error: ' + JSON.stringify(e); }) && 'started')"),
            "\"started\"");
  std::string sent = "null";
  ASSERT_TRUE(wait_until(
      [&] {
        sent = a_.call("Promise.resolve(window.__sent || null)");
        return sent != "null";
      },
      150s))
      << sent;
  EXPECT_NE(sent.find("\"status\":\"complete\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"transport\":\"direct\""), std::string::npos) << sent;
  EXPECT_NE(a_.log_text().find(std::string("filesend send rung: ") + (punch ? "Punch" : "Helper")), std::string::npos);
  EXPECT_NE(b_.log_text().find(std::string("filesend receive rung: ") + (punch ? "punch" : "helper")),
            std::string::npos);

  const fs::path saved = b_.downloads / "holiday.mkv";
  ASSERT_TRUE(wait_until([&] { return fs::exists(saved); }, 60s)) << "B saved nothing";
  EXPECT_EQ(nat_app_b3sum(saved), nat_app_b3sum(src));
  EXPECT_EQ(a_.transfers_of("holiday.mkv"), "\"send complete direct\"");
  std::string received;
  EXPECT_TRUE(wait_until(
      [&] {
        received = b_.transfers_of("holiday.mkv");
        return received == "\"receive complete direct\"";
      },
      30s))
      << received;
  // The sender's ladder counts: the punch's win, or its failure before the helper won (which has
  // no counter of its own). The receiver's ladder counts nothing.
  EXPECT_EQ(a_.rung_counters(), punch ? "\"xfer_rung_punch=1\"" : "\"xfer_rung_fallbacks=1\"");
  EXPECT_EQ(b_.rung_counters(), "\"\"");
  EXPECT_TRUE(server->requests_to("/relay_put").empty());
}

INSTANTIATE_TEST_SUITE_P(Routes, InternetSendNatApp, ::testing::Values(NatRoute::kPunch, NatRoute::kHelper),
                         [](const auto& info) { return info.param == NatRoute::kPunch ? "Punch" : "Helper"; });

}  // namespace
}  // namespace kst::test
