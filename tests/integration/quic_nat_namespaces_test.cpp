// The punch and helper rungs through a real NAT. Four network namespaces of our own: host A behind
// a router that masquerades A's traffic, host B and the stand-in helper on the router's other
// sides. Every socket is made inside a namespace (a thread enters it, binds, and leaves the socket
// to the connection), so nothing is sent from the root namespace.
//
//   A 10.0.1.2 --- 10.0.1.1 [router, NAT for 10.0.1.0/24] 10.0.2.1 --- 10.0.2.2 B
//                                                         10.0.3.1 --- 10.0.3.2 helper
//
// Port-preserving masquerading keeps A's port, so B reaches A at the address and port A published
// and punching wins. With --random-fully every new flow gets another port: the published port
// leads nowhere, punching fails, and the helper — which tells B the port it saw A's registration
// come from while A dials B — wins. The router lets nothing unsolicited in, as a home router does:
// no datagram to itself and no new flow towards A's private addresses. Otherwise the kernel would
// keep an entry for B's early probes (to A's published addresses) that takes the mapping A's own
// probes need, and A's flow would leave unmasqueraded or on another port.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "core/base/log.hpp"
#include "core/crypto/sha256.hpp"
#include "core/crypto/x25519.hpp"
#include "core/quic/helper.hpp"
#include "core/quic/punch.hpp"
#include "core/quic/receive_rungs.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "platform/udp.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/nat_topology.hpp"
#include "tests/support/quic_route_doubles.hpp"
#include "tests/support/udp_helper.hpp"

namespace kst::quic {
namespace {

using test::bind_inside;
using test::NamespaceRouteNetwork;
using test::NatTopology;

struct NatDevice {
  crypto::X25519KeyPair keys = *crypto::x25519_generate();
};

crypto::Key32 secret_of(const NatDevice& d) { return crypto::Key32(ByteView(d.keys.secret.bytes, 32)); }

QuicSettings nat_quic() {
  QuicSettings s;
  s.open_limit = std::chrono::milliseconds(3000);
  return s;
}

PunchConnector nat_punch(const NatDevice& own, const NatDevice& peer, QuicRole role) {
  PunchConnector c;
  c.transfer_id = test::kTestTransferId;
  c.own_secret = secret_of(own);
  c.peer_public = peer.keys.public_key;
  c.role = role;
  c.quic = nat_quic();
  return c;
}

HelperConnector nat_helper(const NatDevice& own, const NatDevice& peer) {
  HelperConnector c;
  c.transfer_id = test::kTestTransferId;
  c.own_secret = secret_of(own);
  c.peer_public = peer.keys.public_key;
  c.quic = nat_quic();
  return c;
}

// 12 MiB from B to A through whatever rung won; the receiver's digest equals the sender's.
void transfer_checks(ChunkTransport& from, ChunkTransport& to) {
  constexpr std::uint64_t kChunks = 3;
  crypto::Sha256 sent;
  Result<crypto::Bytes32> got = Error("not run");
  std::thread receiver([&] {
    crypto::Sha256 h;
    for (std::uint64_t seq = 0; seq < kChunks; ++seq) {
      // A relay answers "not there yet" until the sender uploaded the chunk: ask again.
      std::optional<Bytes> chunk;
      const bool came = test::wait_until(
          [&] {
            auto c = to.recv_chunk(seq);
            if (!c.ok()) return true;
            chunk = std::move(*c);
            return chunk.has_value();
          },
          std::chrono::seconds(20));
      if (!came || !chunk) {
        got = Error("chunk " + std::to_string(seq) + " never came");
        return;
      }
      h.update(*chunk);
    }
    got = h.finish();
    (void)to.acknowledge();
  });
  Bytes chunk(4 << 20);
  for (std::uint64_t seq = 0; seq < kChunks; ++seq) {
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>((i * 31 + seq * 7) >> 3);
    sent.update(chunk);
    ASSERT_TRUE(from.send_chunk(seq, seq + 1 == kChunks, chunk).ok());
  }
  const Status finished = from.finish();
  receiver.join();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, sent.finish());
  EXPECT_TRUE(finished.ok()) << finished.error().message();
}

struct LadderRun {
  Result<std::unique_ptr<ChunkTransport>> sender = Error("not run");
  std::atomic<std::uint8_t> sender_rung{kNoRung};
  Result<ReceivedRoute> receiver = Error("not run");
};

// B sends, A receives: B's ladder is punch, helper, relay; A accepts in the same order. The
// relay is the memory double (the real one is the server's).
void run_ladders(const NatTopology& t, const UdpAddress& helper_at, test::MemoryRelay& relay, LadderRun& run) {
  const NatDevice a, b;
  test::CandidateBoard board;
  // What the server would report: A's requests arrive from the router's outer address.
  auto a_signals = board.side(0, std::string("10.0.2.1"));
  auto b_signals = board.side(1, std::nullopt);
  NamespaceRouteNetwork a_net(t.ns("a"), "10.0.1.2"), b_net(t.ns("b"), "10.0.2.2");
  test::FixedHelperTicket a_ticket(
      HelperTicket{helper_at.ip, helper_at.port, HelperRole::kInitiator, test::test_helper_ticket()});
  test::FixedHelperTicket b_ticket(
      HelperTicket{helper_at.ip, helper_at.port, HelperRole::kResponder, test::test_helper_ticket()});
  std::thread receiver([&] {
    ReceiveRungs r;
    r.punch = nat_punch(a, b, QuicRole::kAccept);
    r.punch_signals = a_signals.get();
    r.helper = nat_helper(a, b);
    r.helper->reflection_wait = std::chrono::milliseconds(4000);
    r.helper_signals = &a_ticket;
    r.net = &a_net;
    r.relay = relay.rung();
    run.receiver = connect_receive_rungs(std::move(r));
  });
  std::vector<std::unique_ptr<RungConnector>> ladder;
  ladder.push_back(punch_rung_connector(nat_punch(b, a, QuicRole::kConnect), *b_signals, b_net));
  HelperConnector helper = nat_helper(b, a);
  helper.reflection_wait = std::chrono::milliseconds(4000);
  ladder.push_back(helper_rung_connector(helper, b_ticket, b_net));
  ladder.push_back(relay.rung());
  run.sender = try_send_rungs(std::move(ladder), run.sender_rung);
  receiver.join();
}

enum class NatCase { kPortPreserving, kRandomPorts, kRandomPortsHelperDown };

class QuicNatNamespaces : public ::testing::TestWithParam<NatCase> {};

TEST_P(QuicNatNamespaces, EachNatIsCrossedByTheRungMeantForIt) {
  const NatCase c = GetParam();
  auto topology = NatTopology::create(c != NatCase::kPortPreserving);
  if (!topology) GTEST_SKIP() << "needs root, ip and iptables";
  auto helper_socket = bind_inside(topology->ns("h"), {"10.0.3.2", 3478});
  ASSERT_TRUE(helper_socket.ok()) << helper_socket.error().message();
  std::optional<test::UdpHelper> helper;
  if (c != NatCase::kRandomPortsHelperDown) helper.emplace(std::move(*helper_socket));
  test::MemoryRelay relay;
  auto log = std::make_shared<MemoryLogSink>();
  const auto before = set_log_sink(log);
  LadderRun run;
  run_ladders(*topology, {"10.0.3.2", 3478}, relay, run);
  set_log_sink(before);
  ASSERT_TRUE(run.sender.ok()) << run.sender.error().message();
  ASSERT_TRUE(run.receiver.ok()) << run.receiver.error().message();
  const TransportRung want = c == NatCase::kPortPreserving ? TransportRung::kPunch
                             : c == NatCase::kRandomPorts  ? TransportRung::kHelper
                                                           : TransportRung::kRelay;
  EXPECT_EQ(run.sender_rung.load(), static_cast<std::uint8_t>(want)) << ::testing::PrintToString(log->lines());
  EXPECT_EQ(run.receiver->label, want == TransportRung::kRelay ? "relay" : "direct");
  EXPECT_TRUE(log->contains(std::string("filesend send rung: ") + std::string(transport_rung_name(want))));
  EXPECT_TRUE(log->contains(want == TransportRung::kPunch    ? "filesend receive rung: punch"
                            : want == TransportRung::kHelper ? "filesend receive rung: helper"
                                                             : "filesend receive rung: relay"));
  if (want == TransportRung::kHelper) {
    // The helper saw A's registration from the router's side with a port A never bound.
    const auto seen = helper->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].ip, "10.0.3.1");
  }
  transfer_checks(**run.sender, *run.receiver->transport);
  if (want == TransportRung::kRelay) {
    EXPECT_TRUE(relay.complete());
  }
}

INSTANTIATE_TEST_SUITE_P(Nat, QuicNatNamespaces,
                         ::testing::Values(NatCase::kPortPreserving, NatCase::kRandomPorts,
                                           NatCase::kRandomPortsHelperDown),
                         [](const auto& info) {
                           switch (info.param) {
                             case NatCase::kPortPreserving:
                               return "PortPreservingPunches";
                             case NatCase::kRandomPorts:
                               return "RandomPortsTakeTheHelper";
                             case NatCase::kRandomPortsHelperDown:
                               return "HelperDownTakesTheRelay";
                           }
                           return "";
                         });

}  // namespace
}  // namespace kst::quic
