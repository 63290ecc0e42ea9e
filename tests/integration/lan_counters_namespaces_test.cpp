// Two kestralon programs in network namespaces of their own, members of one LAN-only vault that
// find each other by multicast DNS alone (no manual peer addresses), each with its own responder.
// The mesh's reliability counters read back from each program's diagnostics: B's announcement
// withdrawn when B stops is a goodbye A counts, and B, started again, hands the peer it remembers
// (from its push to A) back to its mesh (a re-seed).

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/lan_ns_mesh_test.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An idle pair catches up once an interval, made by whichever side's interval runs out first, not
// one each way; the interval grows with the time since a clip last changed hands, from a sweep's
// 22.5 to 30 s up to 5 minutes (less up to a quarter): after the copy, at most about 45, 90, 180 s
// and so on. Counted over five minutes, after one interval in which each side's first sweep hands
// over the usage rows the copy changed (work, not idle traffic): long enough for a slower schedule
// that a single minute would hide (a retry or a probe every few minutes) to show.
constexpr auto kSettle = 30s;
constexpr auto kQuietWindow = 5min;
constexpr std::uint64_t kQuietConnectionsMax = 6;

class LanCountersNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override {
    start_mesh({.program = KST_KESTRALON_BIN, .devices = 2, .all_driven = true, .manual_peers = false});
  }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }

  // The counter as the device's diagnostics read it; none when the page does not answer.
  static std::optional<std::uint64_t> counter(LanNsDevice& d, const std::string& name) {
    const std::string v = d.invoke("kst.invoke('diagnostics', {}).then((d) => d.reliability.find((r) => r.name === '" +
                                   name + "').value)");
    if (v.empty() || v.front() < '0' || v.front() > '9') return std::nullopt;
    return std::stoull(v);
  }
};

TEST_F(LanCountersNamespaces, AGoodbyeAndARestartAreCountedWhereTheyHappen) {
  EXPECT_EQ(counter(a(), "peer_offline_by_goodbye"), 0u);
  EXPECT_EQ(counter(b(), "mesh_reseeds"), 0u);  // its peer book was empty at its start

  // B's push of a clip to A puts A in B's book of remembered peers.
  ASSERT_TRUE(b().copy("UTF8_STRING", "copied on B"));
  ASSERT_TRUE(wait_until([&] { return a().paste("UTF8_STRING") == "copied on B"; }, 30s)) << logs();
  const auto book = b().config_dir() / "peers.json";
  ASSERT_TRUE(wait_until([&] { return fs::exists(book) && read_file(book).find(a().id) != std::string::npos; }, 30s))
      << b().log_text();

  ASSERT_TRUE(b().stop()) << logs();
  ASSERT_TRUE(wait_until([&] { return a().log_has("lan: peer " + b().id + " went offline"); }, 30s)) << logs();
  EXPECT_EQ(counter(a(), "peer_offline_by_goodbye"), 1u);

  ASSERT_TRUE(b().start()) << logs();
  ASSERT_TRUE(wait_until([&] { return b().log_has("lan: re-seeding remembered peer " + a().id + " ("); }, 60s))
      << b().log_text();
  EXPECT_EQ(counter(b(), "mesh_reseeds"), 1u);
}

// Connections an idle pair opens to each other's LAN port: each host counts the connection
// requests it receives there (a firewall rule that only counts), so the page's own connections to
// its driver are left out.
class LanPortSyns {
 public:
  explicit LanPortSyns(const NetnsHosts& hosts) : hosts_(hosts) {}
  bool install(int host) const { return iptables(host, {"-I", "INPUT", "-p", "tcp", "--syn", "--dport", "41952"}); }
  // The count received so far by host `host`; none when it cannot be read.
  std::optional<std::uint64_t> received(int host) const {
    const RunResult r =
        run_program(hosts_.inside(host, {"/usr/sbin/iptables", "-L", "INPUT", "-v", "-x", "-n"}), {}, 15s);
    if (r.exit_code != 0) return std::nullopt;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("dpt:41952") == std::string::npos) continue;
      std::istringstream fields(line);
      std::uint64_t packets = 0;
      if (fields >> packets) return packets;
    }
    return std::nullopt;
  }

 private:
  bool iptables(int host, std::vector<std::string> args) const {
    args.insert(args.begin(), "/usr/sbin/iptables");
    return run_program(hosts_.inside(host, std::move(args)), {}, 15s).exit_code == 0;
  }
  const NetnsHosts& hosts_;
};

// Nothing changes on either device: the pair catches up once an interval, less often the longer
// it is quiet, with no dial in between; a clip copied afterwards still goes across at once.
TEST_F(LanCountersNamespaces, AnIdlePairCatchesUpLessOftenTheLongerItIsQuiet) {
  // Both have met: a clip from A is on B.
  ASSERT_TRUE(a().copy("UTF8_STRING", "before the quiet"));
  ASSERT_TRUE(wait_until([&] { return b().paste("UTF8_STRING") == "before the quiet"; }, 30s)) << logs();

  const LanPortSyns syns(mesh_->hosts());
  ASSERT_TRUE(syns.install(1) && syns.install(2));
  // Each wait below is a window counted over; it ends early only when a program stops, which
  // fails the test.
  const auto running_for = [&](std::chrono::seconds window) {
    return !wait_until([&] { return !a().program_pid() || !b().program_pid(); }, window);
  };
  ASSERT_TRUE(running_for(kSettle)) << logs();
  const auto start_a = syns.received(1), start_b = syns.received(2);
  ASSERT_TRUE(start_a && start_b);
  ASSERT_TRUE(running_for(kQuietWindow)) << logs();
  const auto end_a = syns.received(1), end_b = syns.received(2);
  ASSERT_TRUE(end_a && end_b);
  const std::uint64_t opened = (*end_a - *start_a) + (*end_b - *start_b);
  EXPECT_LE(opened, kQuietConnectionsMax) << logs();

  // Work is still dialled at once.
  ASSERT_TRUE(b().copy("UTF8_STRING", "after the quiet"));
  EXPECT_TRUE(wait_until([&] { return a().paste("UTF8_STRING") == "after the quiet"; }, 10s)) << logs();
}

}  // namespace
}  // namespace kst::test
