// The connection check over real loopback sockets: a listener that accepts, a port nobody listens
// on, an address list that is empty or holds nothing that parses; the order the addresses are
// tried in; the texts of every row. (The unreachable case, which needs a cut link, runs between
// network namespaces in lan/network_check_netns_test.)

#include "desktop/diagnostics/network_check.hpp"

#include <gtest/gtest.h>

#include "platform/tcp.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::diagnostics {
namespace {

// A port that refuses: bound by a listener that is then dropped.
std::uint16_t closed_port() {
  auto l = platform::linux_tcp_network().listen_dual_stack(0);
  return l.ok() ? (*l)->port() : 1;
}

TEST(NetworkCheck, AListenerConnectsAClosedPortRefusesNothingIsNoAddress) {
  auto& net = platform::linux_tcp_network();
  auto listener = net.listen_dual_stack(0);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t open = (*listener)->port();
  const std::uint16_t closed = closed_port();
  EXPECT_EQ(netcheck_tcp_probe(net, {{"127.0.0.1", open}}, system_clock()), ProbeOutcome::kConnected);
  EXPECT_EQ(netcheck_tcp_probe(net, {{"127.0.0.1", closed}}, system_clock()), ProbeOutcome::kRefused);
  // The first refuses, the second accepts: connected.
  EXPECT_EQ(netcheck_tcp_probe(net, {{"127.0.0.1", closed}, {"::1", open}}, system_clock()), ProbeOutcome::kConnected);
  EXPECT_EQ(netcheck_tcp_probe(net, {}, system_clock()), ProbeOutcome::kNoAddress);
  // Addresses after the eighth are never tried.
  std::vector<platform::TcpAddress> nine(8, platform::TcpAddress{"127.0.0.1", closed});
  nine.push_back({"127.0.0.1", open});
  EXPECT_EQ(netcheck_tcp_probe(net, nine, system_clock()), ProbeOutcome::kRefused);
}

TEST(NetworkCheck, AddressTextsAreParsedIpv4FirstAndRepeatsDropped) {
  const auto got = netcheck_target_addresses(
      {"[fd00::5]:41952", "10.0.0.5:41952", "10.0.0.5:41952", "not an address", "10.0.0.6:1", "10.0.0.5:41952"});
  const std::vector<platform::TcpAddress> want{
      {"10.0.0.5", 41952}, {"10.0.0.6", 1}, {"10.0.0.5", 41952}, {"fd00::5", 41952}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(netcheck_target_addresses({"x", ""}).empty());
}

TEST(NetworkCheck, EveryOutcomeHasItsRow) {
  using S = std::optional<std::pair<std::string, std::uint64_t>>;
  const struct {
    std::string name;
    S status;
    ProbeOutcome outcome;
    HealthStatus level;
    std::string detail_start;
  } cases[] = {
      {"Desk", std::nullopt, ProbeOutcome::kConnected, HealthStatus::kOk, "Desk: The sync port accepts connections. "},
      {"Desk", S{{"up_to_date", 0}}, ProbeOutcome::kConnected, HealthStatus::kOk, "Desk: The sync port accepts"},
      {"Desk", S{{"waiting", 3}}, ProbeOutcome::kConnected, HealthStatus::kWarning,
       "Desk: The sync port accepts connections, but it has not confirmed saving every clip: 3 clips waiting."},
      {"Desk", S{{"old_version", 0}}, ProbeOutcome::kConnected, HealthStatus::kWarning,
       "Desk: The sync port accepts connections, but it has not confirmed saving every clip: Older version, cannot "
       "confirm."},
      {"", std::nullopt, ProbeOutcome::kRefused, HealthStatus::kWarning, "Paired device: A tested address refused"},
      {"Desk", std::nullopt, ProbeOutcome::kNotReached, HealthStatus::kWarning,
       "Desk: None of the tested sync addresses accepted a connection."},
      {"Desk", S{{"waiting", 1}}, ProbeOutcome::kNoAddress, HealthStatus::kInfo,
       "Desk: No sync address is available to test."},
  };
  for (const auto& c : cases) {
    const HealthCheck row = lan_peer_connection_check(c.name, c.status, c.outcome);
    EXPECT_EQ(row.status, c.level) << c.detail_start;
    EXPECT_EQ(row.title, "Paired device connection");
    EXPECT_EQ(row.detail.substr(0, c.detail_start.size()), c.detail_start);
    EXPECT_EQ(row.action.empty(), c.level == HealthStatus::kOk) << c.detail_start;
  }
  EXPECT_EQ(peer_sync_status_text("waiting", 1), "1 clip waiting");
  EXPECT_EQ(peer_sync_status_text("waiting", 0), "0 clips waiting");
  EXPECT_EQ(peer_sync_status_text("anything", 4), "Waiting for first sync");
}

TEST(NetworkCheck, TheSelfRowComesFirstThenOneRowPerDeviceInOrder) {
  auto& net = platform::linux_tcp_network();
  auto listener = net.listen_dual_stack(0);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = (*listener)->port();
  const std::string open = "127.0.0.1:" + std::to_string(port);
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port());
  const std::vector<NetcheckTarget> targets{
      {"A", {closed}, std::nullopt}, {"B", {}, std::nullopt}, {"C", {open}, std::nullopt}};
  const auto rows = network_health_blocking(net, platform::linux_thread_launcher(), targets, port, system_clock());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].status, HealthStatus::kOk);
  EXPECT_EQ(rows[0].detail, "Kestralon is listening on TCP port " + std::to_string(port) +
                                ". This local test cannot prove that your firewall allows other computers in.");
  EXPECT_EQ(rows[1].detail.substr(0, 3), "A: ");
  EXPECT_EQ(rows[1].status, HealthStatus::kWarning);
  EXPECT_EQ(rows[2].status, HealthStatus::kInfo);
  EXPECT_EQ(rows[3].status, HealthStatus::kOk);

  const std::uint16_t shut = closed_port();
  const auto alone = network_health_blocking(net, platform::linux_thread_launcher(), {}, shut, system_clock());
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].status, HealthStatus::kProblem);
  EXPECT_EQ(alone[0].detail, "Kestralon's TCP port " + std::to_string(shut) + " did not accept a local connection.");
  EXPECT_EQ(alone[0].action, "Restart Kestralon, then check again.");
}

}  // namespace
}  // namespace kst::desktop::diagnostics
