// Three LAN mesh nodes in three network namespaces, each with a membership journal of its own
// that names the other two and a fourth device that is away: after they meet they hold one journal;
// after the fourth is removed on one of them, all three converge on the journal without it over
// real, authenticated sessions, and the others drop what they owed the removed device.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "tests/support/child_process.hpp"
#include "tests/support/netns_hosts.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;

// The last "journal <digest> <members>" line of a node's log.
std::string last_journal(const std::filesystem::path& log) {
  const std::string text = read_file(log);
  const auto at = text.rfind("journal ");
  if (at == std::string::npos) return {};
  return text.substr(at, text.find('\n', at) - at);
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string kIds[] = {"0a000001", "0a000002", "0a000003"};
const std::string kAway = "0a000009";

TEST(LanMeshNamespaces, ThreeJournalsConvergeAfterARemovalOverRealSessions) {
  auto hosts = NetnsHosts::create(3);
  if (!hosts) GTEST_SKIP() << "network namespaces are not available here";
  TempDir dir;
  const std::string members = kIds[0] + ":11," + kIds[1] + ":12," + kIds[2] + ":13," + kAway + ":19";
  std::vector<ChildProcess> nodes;
  std::vector<std::filesystem::path> logs;
  for (int i = 0; i < 3; ++i) {
    std::string manual;
    for (int j = 0; j < 3; ++j)
      if (j != i) manual += (manual.empty() ? "" : ",") + hosts->address(j + 1) + ":41952";
    const auto folder = dir.path() / kIds[i];
    std::filesystem::create_directories(folder);
    logs.push_back(dir.path() / (kIds[i] + ".log"));
    ChildOptions o;
    o.argv = hosts->inside(i + 1, {KST_LAN_MESH_NODE_BIN, "41952", "1", std::to_string(11 + i), kIds[i],
                                   folder.string(), members, manual, kAway});
    o.stdout_path = logs.back();
    o.stderr_path = logs.back().string() + ".err";
    auto child = ChildProcess::start(o);
    ASSERT_TRUE(child);
    nodes.push_back(std::move(*child));
  }
  for (const auto& log : logs)
    ASSERT_TRUE(
        wait_until([&] { return read_file(log).find("lan: listening on port 41952") != std::string::npos; }, 10s))
        << read_file(log);

  // They meet: each probes the other two (the probe's session carries the membership exchange).
  for (auto& n : nodes) ::kill(n.pid(), SIGUSR1);
  for (const auto& log : logs)
    ASSERT_TRUE(wait_until([&] { return count_of(read_file(log), "lan: manual peer 0a0000") >= 2; }, 20s))
        << read_file(log);
  // The digests agree (each line lists the members other than the node itself).
  const auto digest = [&](int i) { return last_journal(logs[i]).substr(0, 8 + 64); };
  const auto agreed = [&] {
    const std::string first = digest(0);
    return first.size() == 72 && digest(1) == first && digest(2) == first;
  };
  // Exchanges that crossed may leave one journal behind; a sync round settles them.
  auto nudged = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until(
      [&] {
        if (agreed()) return true;
        if (std::chrono::steady_clock::now() - nudged > 1s) {
          for (auto& n : nodes) ::kill(n.pid(), SIGHUP);
          nudged = std::chrono::steady_clock::now();
        }
        return false;
      },
      30s))
      << last_journal(logs[0]) << "\n"
      << last_journal(logs[1]) << "\n"
      << last_journal(logs[2]);
  ASSERT_NE(last_journal(logs[0]).find(kAway), std::string::npos);

  // The away device is removed on the first node only; the change travels to the other two.
  ::kill(nodes[0].pid(), SIGUSR2);
  ASSERT_TRUE(wait_until(
      [&] {
        return agreed() && std::none_of(logs.begin(), logs.end(), [](const auto& log) {
                 return last_journal(log).find(kAway) != std::string::npos;
               });
      },
      30s))
      << last_journal(logs[0]) << "\n"
      << last_journal(logs[1]) << "\n"
      << last_journal(logs[2]);
  for (int i = 1; i < 3; ++i) {
    EXPECT_NE(read_file(logs[i]).find("ledger: cleared " + kAway), std::string::npos) << read_file(logs[i]);
  }
  for (auto& n : nodes) n.stop();
  // Only the node's own error lines count: a peer stopped first can break an exchange still running,
  // and that line names the socket's "io error: " inside an ordinary failure line.
  for (const auto& log : logs) {
    const std::string text = read_file(log);
    EXPECT_TRUE(!text.starts_with("error: ") && text.find("\nerror: ") == std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kst::test
