/*
 * Tests how a joiner turns host names into addresses and dials them until one accepts. Names come
 * from a table, while the connections are real ones on loopback, using listening and closed ports.
 * The dialling tests share a fixture that captures the log, since the candidate count and the
 * outcome are visible there. Failures are checked by their kind: no address at all, or every
 * address refusing.
 */
#include "desktop/pairing/pair_connect.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::pairing {
namespace {

// Names resolve from a table; IP texts to themselves.
class TableResolver final : public platform::NameResolver {
 public:
  // An entry's port 0 takes the asked port.
  std::map<std::string, std::vector<platform::TcpAddress>> names;
  Result<std::vector<platform::TcpAddress>> resolve(std::string_view host, std::uint16_t port) const override {
    std::vector<platform::TcpAddress> out;
    // The table has to be asked before the text test below: a name like "dead" consists solely of
    // characters that test accepts and would pass for an IP address.
    if (auto it = names.find(std::string(host)); it != names.end()) {
      for (const auto& a : it->second) out.push_back({a.ip, a.port ? a.port : port});
      return out;
    }
    if (host.find_first_not_of("0123456789.:abcdef") != std::string_view::npos) return Error("unknown host");
    out.push_back({std::string(host), port});
    return out;
  }
};

// A port on loopback with nobody listening: bound once, then closed.
std::uint16_t closed_port() {
  auto l = platform::linux_tcp_network().listen_dual_stack(0);
  // The listener closes when this function returns, which frees the port. Port 1 is the fallback
  // if listening fails.
  return l.ok() ? (*l)->port() : 1;
}

TEST(PairConnectCandidates, RepeatsDroppedUnresolvedSkippedIpv4First) {
  TableResolver resolver;
  resolver.names["desk.local"] = {{"127.0.0.1", 0}, {"::1", 0}};
  const auto got = pair_connect_candidates(resolver, {"::1", "desk.local", "127.0.0.1", "no-such-name", "10.0.0.2"}, 9);
  const std::vector<platform::TcpAddress> want = {{"127.0.0.1", 9}, {"10.0.0.2", 9}, {"::1", 9}};
  EXPECT_EQ(got, want);
}

struct PairConnectRace : ::testing::Test {
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = set_log_sink(log);
  TableResolver resolver;
  PairThreads threads{platform::linux_thread_launcher()};
  PairConnectEnv env{platform::linux_tcp_network(), resolver, threads};
  ~PairConnectRace() override {
    // Dial threads may outlast the connect call that started them, so they are joined before the
    // log sink is put back and before the members go.
    threads.join_all();
    set_log_sink(previous);
  }
};

TEST_F(PairConnectRace, TheOneAddressThatAcceptsWinsFromAnyBatch) {
  auto listening = platform::linux_tcp_network().listen_dual_stack(0);
  ASSERT_TRUE(listening.ok());
  const std::uint16_t port = (*listening)->port();
  // Four refused addresses first: the listening one is in the second batch.
  const std::uint16_t dead = closed_port();
  // These entries carry their own port, so the port passed to the connect call is not used for
  // them and they cannot reach the listener.
  resolver.names["dead"] = {{"127.0.0.2", dead}, {"127.0.0.3", dead}, {"127.0.0.4", dead}, {"127.0.0.5", dead}};
  resolver.names["dead-v4"] = {{"127.0.0.2", dead}};
  for (std::vector<std::string> hosts :
       {std::vector<std::string>{"127.0.0.1"}, {"dead-v4", "::1"}, {"dead", "127.0.0.1"}}) {
    auto got = lan_pair_connect(env, hosts, port, "test01");
    ASSERT_TRUE(got.ok()) << hosts.front() << ": " << got.error().message();
    // Takes this pass's connection off the listener, so the next pass has to produce one of its
    // own.
    auto accepted = (*listening)->accept(std::chrono::seconds(5));
    ASSERT_TRUE(accepted.ok() && *accepted != nullptr);
  }
  EXPECT_TRUE(log->contains("outcome=connected"));
  // Comes from the last host list: four refusing addresses plus 127.0.0.1.
  EXPECT_TRUE(log->contains("pair[test01] dial start candidates=5 port="));
}

TEST_F(PairConnectRace, FailuresAnswerTheirKind) {
  auto none = lan_pair_connect(env, {"no-such-name"}, 9, "test02");
  ASSERT_FALSE(none.ok());
  const CoreError* c = as_core_error(none.error());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->io.kind, IoKind::kNotFound);
  EXPECT_EQ(c->io.text, "no address for peer");
  // The start line is logged even when there is nothing to dial.
  EXPECT_TRUE(log->contains("pair[test02] dial start candidates=0 port=9"));

  const std::uint16_t port = closed_port();
  auto refused = lan_pair_connect(env, {"127.0.0.1", "::1"}, port, "test03");
  ASSERT_FALSE(refused.ok());
  c = as_core_error(refused.error());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->io.kind, IoKind::kConnectionRefused);
  EXPECT_TRUE(log->contains("pair[test03] dial exhausted candidates=2 kind=ConnectionRefused"));
}

}  // namespace
}  // namespace kst::desktop::pairing
