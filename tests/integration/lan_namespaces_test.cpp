// Two LAN nodes in two network namespaces: the listener on the LAN port, a dialler asking for every
// request kind, a dialler of another vault, and a second listener that finds the port taken.

#include <gtest/gtest.h>

#include "tests/support/child_process.hpp"
#include "tests/support/netns_hosts.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;

// Runs the LAN node binary as separate processes: listeners in host 1, diallers in host 2, so
// traffic has to cross between namespaces. The test judges them from outside, by exit codes,
// dialler output and the listener's log file. SetUp must have created the hosts before serve or
// dial builds a command line.
class LanNamespacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto made = NetnsHosts::create(2)) hosts_.emplace(std::move(*made));
    // A skip raised in SetUp keeps the test body from running, so hosts_ holds a value wherever it
    // is dereferenced.
    if (!hosts_) GTEST_SKIP() << "network namespaces are not available here";
  }
  // A listener in host 1; its log in `log`.
  ChildProcess serve(const std::string& port, const std::string& id, const std::filesystem::path& log) {
    ChildOptions o;
    o.argv = hosts_->inside(1, {KST_LAN_NODE_BIN, "serve", port, "1", "2", id});
    o.stdout_path = log;
    o.stderr_path = log.string() + ".err";
    auto child = ChildProcess::start(o);
    EXPECT_TRUE(child);
    // The text waited for stops before the number, so a listener that fell back to another port
    // also counts as ready.
    EXPECT_TRUE(wait_until([&] { return read_file(log).find("lan: listening on port ") != std::string::npos; }, 10s));
    return child ? std::move(*child) : ChildProcess();
  }
  RunResult dial(const std::string& port, const std::string& vault, const std::string& expected) {
    return run_program(
        hosts_->inside(2, {KST_LAN_NODE_BIN, "dial", hosts_->address(1), port, vault, "3", "cli-3", expected}), {},
        60s);
  }
  std::optional<NetnsHosts> hosts_;
  TempDir dir_;
};

TEST_F(LanNamespacesTest, AuthenticateServeEveryKindRefuseStrangersAndFallBack) {
  const auto log = dir_.path() / "serve.log";
  ChildProcess first = serve("41952", "srv-1", log);
  EXPECT_NE(read_file(log).find("lan: listening on port 41952 as srv-1"), std::string::npos);

  const RunResult member = dial("41952", "1", "srv-1");
  EXPECT_EQ(member.exit_code, 0) << member.out << member.err;
  EXPECT_NE(member.out.find("sync_vv at 22: ok:sync_vv"), std::string::npos) << member.out;
  EXPECT_NE(member.out.find("push at 22: ok:push"), std::string::npos) << member.out;
  EXPECT_NE(read_file(log).find("served fileoffer for cli-3"), std::string::npos);

  const RunResult stranger = dial("41952", "9", "srv-1");
  EXPECT_EQ(stranger.exit_code, 2) << stranger.out;
  EXPECT_NE(stranger.out.find("dial failed: peer authentication failed"), std::string::npos) << stranger.out;
  // The listener is another process and may log the failure after the dialler has exited, hence
  // the polling.
  EXPECT_TRUE(
      wait_until([&] { return read_file(log).find("lan: incoming handshake failed: ") != std::string::npos; }, 10s));

  const auto log2 = dir_.path() / "serve2.log";
  // The first listener is still running in the same namespace and holds 41952, which forces the
  // fallback.
  ChildProcess second = serve("41952", "srv-2", log2);
  const std::string text = read_file(log2);
  EXPECT_NE(text.find("lan: port 41952 unavailable ("), std::string::npos) << text;
  EXPECT_NE(text.find("); falling back to ephemeral"), std::string::npos) << text;
  const auto at = text.find("lan: listening on port ");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 23 characters long, so the number starts at at + 23 and ends at the next
  // space: "port 41952 as srv-1" would give "41952".
  const std::string port = text.substr(at + 23, text.find(' ', at + 23) - at - 23);
  EXPECT_EQ(dial(port, "1", "srv-2").exit_code, 0);

  second.stop();
  first.stop();
}

}  // namespace
}  // namespace kst::test
