/*
 * Checks which route a receiver ends up on, by its label, and the log lines that say why earlier
 * rungs were passed over. The table varies whether direct routes are allowed and whether the local
 * network finds anyone. All rungs are wired up in each case, so a skipped one is skipped by
 * connect_receive_rungs and not for want of a connector.
 */
#include "core/quic/receive_rungs.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "core/base/log.hpp"
#include "core/crypto/x25519.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/quic_route_doubles.hpp"

namespace kst::quic {
namespace {

// A local-network rung that finds nobody, or a transport from the relay store as a stand-in.
class LanStandIn final : public RungConnector {
 public:
  LanStandIn(bool finds, test::MemoryRelay& relay) : finds_(finds), relay_(relay) {}
  TransportRung rung() const override { return TransportRung::kLan; }
  Result<std::unique_ptr<ChunkTransport>> connect() override {
    if (!finds_) return core_error_text("nobody on the local network");
    // Even the lan case gets its transport from the relay store, so the label and the log are what
    // tell the routes apart.
    return relay_.rung()->connect();
  }

 private:
  static Error core_error_text(const char* t) { return Error(t); }
  bool finds_;
  test::MemoryRelay& relay_;
};

TEST(ReceiveRungs, FallsFromEachDirectRungToTheRelayLoggingWhyAndLabelsTheRoute) {
  const crypto::X25519KeyPair own = *crypto::x25519_generate(), peer = *crypto::x25519_generate();
  test::LoopbackRouteNetwork net;
  const struct {
    const char* name;
    bool allow_direct;
    bool lan_finds;
    std::string label;
    // The whole log, in order. A local-network rung that finds nobody leaves no line, as the last
    // case shows.
    std::vector<std::string> lines;
  } cases[] = {
      {"relay only", false, false, "relay", {"filesend receive rung: relay"}},
      {"lan", true, true, "lan", {"filesend receive rung: lan"}},
      {"every direct rung fails",
       true,
       false,
       "relay",
       {"filesend receive punch failed, falling to relay: file transfer transport error: punch: no peer candidates "
        "before timeout",
        "filesend receive helper failed, falling to relay: file transfer transport error: helper: not available",
        "filesend receive rung: relay"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemoryRelay relay;
    test::CandidateBoard board;
    // Nobody posts candidates for the other side, so the punch waits out its 150 ms and fails.
    auto signals = board.side(1, std::nullopt);
    test::FixedHelperTicket no_helper(std::nullopt);
    ReceiveRungs r;
    r.allow_direct = c.allow_direct;
    r.lan = std::make_unique<LanStandIn>(c.lan_finds, relay);
    PunchConnector punch;
    punch.transfer_id = test::kTestTransferId;
    punch.candidate_wait = std::chrono::milliseconds(150);
    std::memcpy(punch.own_secret.bytes, own.secret.bytes, 32);
    punch.peer_public = peer.public_key;
    r.punch = punch;
    // The signals, the helper ticket and net are passed as plain pointers and stay owned here, so
    // they must live until the call returns.
    r.punch_signals = signals.get();
    HelperConnector helper;
    helper.transfer_id = test::kTestTransferId;
    r.helper = helper;
    r.helper_signals = &no_helper;
    r.net = &net;
    r.relay = relay.rung();
    auto log = std::make_shared<MemoryLogSink>();
    const auto before = set_log_sink(log);
    auto got = connect_receive_rungs(std::move(r));
    // Put back before the assertions, since a failing ASSERT returns at once and would leave this
    // sink installed.
    set_log_sink(before);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->label, c.label);
    EXPECT_EQ(log->lines(), c.lines);
  }
}

}  // namespace
}  // namespace kst::quic
