// Two devices of two accounts send a file over the internet routes through a real NAT: the offer,
// the answer, the candidates and (when nothing direct gets through) the chunks all go through the
// stand-in account server, and the data path is the one the ladders find. The receiving device sits
// behind the router (host A), the sender on the far side (host B). Port-preserving masquerading:
// punching wins. --random-fully: the helper wins. --random-fully with the helper down: the relay
// through the server wins. 12 MiB each time, the saved file's b3sum equal to the source's.
//
// Every UDP socket is made inside the host's namespace. The server calls go to the stand-in on this
// machine's loopback, the only address outside the namespaces that is dialled; the stand-in is told
// the address it would have seen each device's requests come from behind the router.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/base/log.hpp"
#include "core/filesend/identity.hpp"
#include "core/quic/internet_engine.hpp"
#include "core/quic/internet_routes.hpp"
#include "core/quic/server_route_signals.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/filesend/internet_receive_parts.hpp"
#include "tests/support/account_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/internet_engine_doubles.hpp"
#include "tests/support/nat_topology.hpp"
#include "tests/support/quic_route_doubles.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/udp_helper.hpp"

namespace kst::quic {
namespace {

namespace fs = std::filesystem;

std::string internet_b3sum(const fs::path& path) {
  const auto r = test::run_command("b3sum --no-names " + test::shell_quote(path.string()));
  return r.exit_code == 0 ? r.out : "";
}

void internet_write_source(const fs::path& p, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::ofstream(p, std::ios::binary) << bytes;
}

QuicSettings internet_nat_quic() {
  QuicSettings s;
  s.open_limit = std::chrono::milliseconds(3000);
  return s;
}

InternetRoutes internet_routes_of(test::LinkedTestDevice& d, const std::string& tid, const crypto::Bytes32& peer,
                                  ServerRouteSignals& signals, RouteNetwork& net) {
  InternetRoutes r;
  r.transfer_id = tid;
  r.own_secret = d.secret;
  r.direct_peer = peer;
  r.signals = &signals;
  r.net = &net;
  r.relay_api = d.api();
  r.device_token = d.token;
  r.reflection_wait = std::chrono::milliseconds(4000);
  r.quic = internet_nat_quic();
  return r;
}

enum class SendNatCase { kPortPreserving, kRandomPorts, kRandomPortsHelperDown };

class InternetSendNamespaces : public ::testing::TestWithParam<SendNatCase> {};

TEST_P(InternetSendNamespaces, AFileCrossesTheNatOnTheRungMeantForIt) {
  const SendNatCase c = GetParam();
  auto topology = test::NatTopology::create(c != SendNatCase::kPortPreserving);
  if (!topology) GTEST_SKIP() << "needs root, ip and iptables";
  if (!test::find_program("b3sum")) GTEST_SKIP() << "b3sum is not installed";
  auto srv = test::AccountServer::start();
  if (!srv) GTEST_SKIP() << "python3 or openssl missing";

  auto helper_socket = test::bind_inside(topology->ns("h"), {"10.0.3.2", 3478});
  ASSERT_TRUE(helper_socket.ok()) << helper_socket.error().message();
  std::optional<test::UdpHelper> helper;
  if (c != SendNatCase::kRandomPortsHelperDown) helper.emplace(std::move(*helper_socket));
  srv->set_helper("10.0.3.2", 3478, test::test_helper_ticket());

  auto alice = test::link_test_device(*srv, "alice@example.org");  // sends, on B
  auto bob = test::link_test_device(*srv, "bob@example.org");      // receives, behind the router on A
  ASSERT_TRUE(alice && bob);
  srv->set_your_ip(bob->token, "10.0.2.1");
  srv->set_your_ip(alice->token, "10.0.2.2");
  test::NamespaceRouteNetwork a_net(topology->ns("a"), "10.0.1.2"), b_net(topology->ns("b"), "10.0.2.2");
  ServerRouteSignals alice_signals(*alice->server), bob_signals(*bob->server);

  test::TempDir dir, downloads;
  const fs::path src = dir / "holiday.mkv";
  internet_write_source(src, 12u << 20);
  const std::string tid = test::kTestTransferId;  // the helper carries it raw: 32 bytes
  const crypto::Bytes32 bob_public = filesend::x25519_public_from_secret(crypto::key_view(bob->secret));

  auto log = std::make_shared<MemoryLogSink>();
  const auto before = set_log_sink(log);
  std::atomic<std::uint8_t> used{kNoRung};
  Status send = Error("not run");
  std::thread sender([&] {
    SendRoute route{[&] { return send_rungs_build(internet_routes_of(*alice, tid, bob_public, alice_signals, b_net)); },
                    &used};
    send = filesend_engine_send(alice->context(), {bob->email, src, tid, 150, std::chrono::milliseconds(100)},
                                std::move(route), {});
  });
  std::optional<IncomingOffer> offer;
  test::wait_until(
      [&] {
        auto inbox = bob->server->take_inbox();
        if (inbox.ok())
          for (const auto& m : *inbox)
            if (!offer) offer = incoming_offer_parse(m);
        return offer.has_value();
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(offer);
  desktop::filesend::FolderDownloadSink sink(downloads.path());
  const auto received = filesend_engine_receive(bob->context(), *offer,
                                                [&](const crypto::Bytes32& sender_key) {
                                                  return connect_receive_rungs(receive_rungs_build(
                                                      internet_routes_of(*bob, tid, sender_key, bob_signals, a_net)));
                                                },
                                                sink, EngineReceiveArgs{200, std::chrono::milliseconds(50)}, {});
  sender.join();
  set_log_sink(before);

  ASSERT_TRUE(send.ok()) << send.error().message() << ::testing::PrintToString(log->lines());
  ASSERT_TRUE(received.ok()) << received.error().message() << ::testing::PrintToString(log->lines());
  const TransportRung want = c == SendNatCase::kPortPreserving ? TransportRung::kPunch
                             : c == SendNatCase::kRandomPorts  ? TransportRung::kHelper
                                                               : TransportRung::kRelay;
  EXPECT_EQ(used.load(), static_cast<std::uint8_t>(want)) << ::testing::PrintToString(log->lines());
  EXPECT_EQ(received->route_label, want == TransportRung::kRelay ? "relay" : "direct");
  EXPECT_TRUE(log->contains(std::string("filesend send rung: ") + std::string(transport_rung_name(want))));
  EXPECT_EQ(received->path, downloads.path() / "holiday.mkv");
  const std::string want_sum = internet_b3sum(src);
  ASSERT_FALSE(want_sum.empty());
  EXPECT_EQ(internet_b3sum(received->path), want_sum);
  // Only the relay's case puts chunks on the server.
  EXPECT_EQ(srv->requests_to("/relay_put").empty(), want != TransportRung::kRelay);
}

INSTANTIATE_TEST_SUITE_P(Nat, InternetSendNamespaces,
                         ::testing::Values(SendNatCase::kPortPreserving, SendNatCase::kRandomPorts,
                                           SendNatCase::kRandomPortsHelperDown),
                         [](const auto& info) {
                           switch (info.param) {
                             case SendNatCase::kPortPreserving:
                               return "PortPreservingPunches";
                             case SendNatCase::kRandomPorts:
                               return "RandomPortsTakeTheHelper";
                             case SendNatCase::kRandomPortsHelperDown:
                               return "HelperDownRelaysThroughTheServer";
                           }
                           return "";
                         });

}  // namespace
}  // namespace kst::quic
