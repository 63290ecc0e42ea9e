/*
 * Sends one sighting of a joining device through the request dispatcher to a sink and checks what
 * arrives, with the sender on the test's thread and the serving end on a second one. Further
 * checks cover a sighting too large to send and the wording of the failure line.
 */
#include "desktop/lan/joiner_seen_relay.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "core/lan/dispatch.hpp"
#include "core/lan/joiner_sightings.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace kst::desktop::lan {
namespace {

TEST(JoinerSeenRelay, TheSightingReachesTheMembersPairingScreenCut) {
  ManualClock clock{1'800'000'000'000};
  ::kst::mesh::MeshState mesh(clock, {}, "5e5e5e5e");
  std::vector<::kst::mesh::JoinerSeen> arrived;
  const kst::lan::JoinerSeenSink sink = [&](::kst::mesh::JoinerSeen s) { arrived.push_back(std::move(s)); };
  kst::lan::RequestHandlers handlers;
  ASSERT_TRUE(handlers
                  .add("pair_seen",
                       [&](kst::lan::Session& session) { return kst::lan::lan_serve_pair_seen(session, mesh, sink); })
                  .ok());

  ::kst::mesh::JoinerSeen seen{"Joiner", "fp", {}, 47000, 2, "0a0a0a0a", 1'800'000'000'000 - 1'000};
  for (int i = 0; i < 20; ++i) seen.hosts.push_back("fe80::" + std::to_string(i + 1));
  // The link-local addresses went in first, so a plain cut of the 40 at 32 would keep fe80::1 in
  // front and fail the checks below.
  for (int i = 0; i < 20; ++i) seen.hosts.push_back("192.168.1." + std::to_string(i + 1));
  auto p = test::stream_pair();
  std::thread srv([&] {
    kst::lan::Session s(*p.b, kst::lan::PeerHello{"0a0a0a0a", "Desk", 19, std::nullopt}, std::nullopt);
    kst::lan::lan_dispatch_request(s, handlers);
    p.b->shutdown();
  });
  kst::lan::Session s(*p.a, kst::lan::PeerHello{"5e5e5e5e", "Laptop", 19, std::nullopt}, std::nullopt);
  EXPECT_TRUE(lan_send_joiner_seen(s, seen).ok());
  // The sink fills arrived on the serving thread without a lock, so the join has to come before it
  // is read.
  srv.join();
  p.a->shutdown();
  ASSERT_EQ(arrived.size(), 1u);
  ASSERT_EQ(arrived[0].hosts.size(), 32u);  // the routable addresses first
  EXPECT_EQ(arrived[0].hosts.front(), "192.168.1.1");
  // The 20 IPv4 addresses leave 32 - 20 = 12 places, which the first twelve link-local ones take
  // in their old order.
  EXPECT_EQ(arrived[0].hosts.back(), "fe80::12");

  // A sighting too large for its frame writes nothing.
  seen.name = std::string(8200, 'n');
  auto q = test::stream_pair();
  kst::lan::Session w(*q.a, kst::lan::PeerHello{"5e5e5e5e", "Laptop", 19, std::nullopt}, std::nullopt);
  const Status too_large = write_joiner_seen_frame(w, seen);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error().message(), "lan protocol error: pre-auth frame too large");
  // Shutting the writing end lets the read below finish with an error or zero bytes instead of
  // waiting for data.
  q.a->shutdown();
  std::array<std::uint8_t, 1> byte{};
  const auto got = q.b->read_some(byte);
  EXPECT_TRUE(!got.ok() || *got == 0) << "nothing is written";
}

TEST(JoinerSeenRelay, OneFailureLineCountsTheSkippedRelays) {
  // A count of 0 leaves the skipped part out of the brackets.
  EXPECT_EQ(joiner_seen_failure_line("0b0b0b0b", "10.0.0.2:41952", "connection refused", 0),
            "lan: joiner-seen push to 0b0b0b0b at 10.0.0.2:41952 failed: connection refused (not retried for 60s)");
  EXPECT_EQ(joiner_seen_failure_line("0b0b0b0b", "10.0.0.2:41952", "connection refused", 2),
            "lan: joiner-seen push to 0b0b0b0b at 10.0.0.2:41952 failed: connection refused (2 more skipped; not "
            "retried for 60s)");
}

}  // namespace
}  // namespace kst::desktop::lan
