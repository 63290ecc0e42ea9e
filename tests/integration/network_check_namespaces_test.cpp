// The connection check between two hosts in network namespaces, each running the check's own code
// (kst_netcheck_node): a listening peer is connected, a port nobody listens on is refused, a cut
// link is not reached within the probe's 2 s deadline, and a device without addresses has none to
// test; each with the row's fixed text.

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "desktop/diagnostics/diagnostics_records.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/netns_hosts.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;
using desktop::diagnostics::HealthCheck;
using desktop::diagnostics::HealthStatus;

constexpr std::string_view kPort = "41952";

struct Checked {
  std::vector<HealthCheck> rows;
  long long took_ms = -1;
};

class NetworkCheckNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto made = NetnsHosts::create(2)) hosts_.emplace(std::move(*made));
    if (!hosts_) GTEST_SKIP() << "network namespaces cannot be made here";
    for (int i = 1; i <= 2; ++i) {
      ChildOptions o;
      o.argv = hosts_->inside(i, {KST_NETCHECK_NODE_BIN, "listen", std::string(kPort)});
      o.stdout_path = tmp_ / ("listen" + std::to_string(i));
      auto child = ChildProcess::start(o);
      ASSERT_TRUE(child);
      listeners_.push_back(std::move(*child));
      ASSERT_TRUE(wait_until([&] { return read_file(o.stdout_path).starts_with("ready"); }, 10s));
    }
  }

  // The check from host 2, its own port first, then the device at `addresses` (on host 1).
  Checked check(std::vector<std::string> addresses) {
    std::vector<std::string> argv{KST_NETCHECK_NODE_BIN, "check", std::string(kPort)};
    argv.insert(argv.end(), addresses.begin(), addresses.end());
    const RunResult r = run_program(hosts_->inside(2, argv), {}, 20s);
    Checked c;
    const auto nl = r.out.find('\n');
    if (!r.exit_code || *r.exit_code != 0 || nl == std::string::npos) return c;
    auto rows = json::record_decode<std::vector<HealthCheck>>(r.out.substr(0, nl));
    if (rows.ok()) c.rows = std::move(rows).value();
    c.took_ms = std::stoll(r.out.substr(nl + 1));
    return c;
  }

  std::string peer(std::string_view port = kPort) const { return hosts_->address(1) + ":" + std::string(port); }

  TempDir tmp_;
  std::optional<NetnsHosts> hosts_;
  std::vector<ChildProcess> listeners_;
};

TEST_F(NetworkCheckNamespaces, ConnectedRefusedNotReachedAndNoAddress) {
  const struct {
    std::vector<std::string> addresses;
    bool cut;
    HealthStatus status;
    std::string detail;
  } cases[] = {
      {{peer()},
       false,
       HealthStatus::kOk,
       "Paired device: The sync port accepts connections. This confirms port reachability; it does not verify "
       "clipboard delivery."},
      {{peer("41953")},
       false,
       HealthStatus::kWarning,
       "Paired device: A tested address refused the connection, and none accepted it. Kestralon may be stopped, its "
       "port may have changed, or a firewall may be rejecting it."},
      // Ten silent addresses: about five attempts of 400 ms fill the deadline.
      {{peer("41960"), peer("41961"), peer("41962"), peer("41963"), peer("41964"), peer("41965"), peer("41966"),
        peer("41967"), peer("41968"), peer("41969")},
       true,
       HealthStatus::kWarning,
       "Paired device: None of the tested sync addresses accepted a connection. A firewall, VPN, network isolation, "
       "stale address, or sleeping computer can cause this."},
      {{},
       false,
       HealthStatus::kInfo,
       "Paired device: No sync address is available to test. This does not prove a firewall is blocking it."},
  };
  for (const auto& c : cases) {
    if (c.cut) {
      ASSERT_TRUE(hosts_->set_pair_link(1, 2, false));
    }
    const Checked got = check(c.addresses);
    if (c.cut) {
      ASSERT_TRUE(hosts_->set_pair_link(1, 2, true));
    }
    ASSERT_EQ(got.rows.size(), 2u) << c.detail;
    EXPECT_EQ(got.rows[0].status, HealthStatus::kOk);
    EXPECT_EQ(got.rows[0].title, "This computer's sync port");
    EXPECT_EQ(got.rows[1].title, "Paired device connection");
    EXPECT_EQ(got.rows[1].status, c.status) << c.detail;
    EXPECT_EQ(got.rows[1].detail, c.detail);
    // Two loopback attempts at most for the own port, then the device within its 2 s deadline: a
    // longer deadline would show as 5 s and more, and a loaded machine adds well under 2 s.
    EXPECT_LT(got.took_ms, 4500) << c.detail;
  }
}

}  // namespace
}  // namespace kst::test
