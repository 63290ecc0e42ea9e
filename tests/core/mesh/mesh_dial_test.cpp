/*
 * Drives the dial back-off, dial claims and gap fetch of one MeshState with a clock moved by hand
 * and a random source whose value the test picks, so that delays can be computed. A failed dial
 * leaves a failure count and a retry time in dial_backoff; the tests read that entry, move the
 * clock up to it with pass_backoff and ask again whether a dial is allowed. The wait matters,
 * because failures inside a running back-off do not count.
 */
#include <gtest/gtest.h>

#include "core/mesh/mesh_state.hpp"
#include "core/testing/manual_clock.hpp"

namespace kst::mesh {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Random bytes that read as the chosen 32-bit value.
MeshRandom fixed_random(std::uint32_t v, bool fail = false) {
  return [v, fail](std::span<std::uint8_t> out) -> Status {
    if (fail) return Error("random source failed");
    // High byte first, starting over every four bytes: 0x80000000 fills 80 00 00 00 80 and so on.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i % 4)));
    return {};
  };
}

struct DialFixture : ::testing::Test {
  ManualClock clock;
  std::uint32_t u = 0;
  bool random_fails = false;
  // The lambda reads u and random_fails at each call, so a test may change them after m is built.
  // The clock stands before m because members are built in declaration order.
  MeshState m{clock, [this](std::span<std::uint8_t> out) { return fixed_random(u, random_fails)(out); }, "5e1f0000"};

  std::chrono::nanoseconds retry_in(const std::string& id) {
    auto l = m.dial_backoff.lock();
    return l->at(id).retry_at - clock.monotonic();
  }
  // Rounded up, because a delay of 675 s and 52 ns cut to milliseconds would leave the clock 52 ns
  // short of retry_at.
  void pass_backoff(const std::string& id) { clock.advance(std::chrono::ceil<milliseconds>(retry_in(id))); }
};

TEST_F(DialFixture, BackoffBands) {
  struct Case {
    std::uint32_t failures;
    seconds base;
  } cases[] = {{1, seconds(5)},   {2, seconds(15)},  {3, seconds(60)},
               {4, seconds(300)}, {5, seconds(900)}, {6, seconds(900)}};
  for (std::uint32_t raw : {0u, 0x80000000u, 0xffffffffu}) {
    const std::string id = "peer-" + std::to_string(raw);
    u = raw;
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "u=" << raw << " failures=" << c.failures);
      mesh_dial_failed_backoff(m, id);
      EXPECT_EQ(m.dial_backoff.lock()->at(id).failures, c.failures);
      // The factor falls from 1 towards 0.75 as raw grows: 0x80000000 gives 0.875, so the 60 s
      // band becomes 52.5 s.
      const double scale = 1.0 - 0.25 * (static_cast<double>(raw) / 4294967296.0);
      const auto expected = std::chrono::duration<double>(c.base) * scale;
      EXPECT_NEAR(std::chrono::duration<double>(retry_in(id)).count(), expected.count(), 1e-6);
      EXPECT_FALSE(mesh_dial_allowed(m, id));
      // A failure reported inside the running back-off is not counted.
      mesh_dial_failed_backoff(m, id);
      EXPECT_EQ(m.dial_backoff.lock()->at(id).failures, c.failures);
      pass_backoff(id);
      EXPECT_TRUE(mesh_dial_allowed(m, id));
    }
  }
  // A failing random source means no jitter.
  random_fails = true;
  // If these bits were used the delay would be about 3.75 s, so exactly 5 s shows them ignored.
  u = 0xffffffffu;
  mesh_dial_failed_backoff(m, "fresh");
  EXPECT_EQ(retry_in("fresh"), seconds(5));
}

// The third failure marks the peer offline, counted once; further failures of an offline peer are
// not counted again.
TEST_F(DialFixture, ThirdFailureMakesThePeerUnreachableUnlessManual) {
  ReliabilityCounters counters;
  m.reliability = &counters;
  mesh_peer_discovered(m, "auto", "a", {*parse_ip_address("10.0.0.2")}, 4000);
  mesh_record_manual_peer(m, "hand", "h", *parse_socket_address("10.0.0.3:4000"));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(mesh_peer_copy(m, "auto")->reachable, i < 3) << i;
    mesh_dial_failed_backoff(m, "auto");
    mesh_dial_failed_backoff(m, "hand");
    // Without this wait the next failures would fall inside the back-off and the count would stay
    // at one.
    pass_backoff("auto");
    pass_backoff("hand");
  }
  EXPECT_FALSE(mesh_peer_copy(m, "auto")->reachable);
  EXPECT_TRUE(mesh_peer_copy(m, "hand")->reachable);
  EXPECT_EQ(counters.get(Reliability::kPeerOfflineByDialFailures), 1u);
}

TEST_F(DialFixture, Claims) {
  EXPECT_TRUE(mesh_dial_claim(m, "p"));
  EXPECT_FALSE(mesh_dial_claim(m, "p"));
  mesh_dial_failed(m, "p");
  // Looked up directly, since the refusal below could also come from a claim still held.
  EXPECT_FALSE(m.dial_claims.lock()->contains("p"));
  EXPECT_FALSE(mesh_dial_claim(m, "p"));  // free again, but in back-off
  pass_backoff("p");
  EXPECT_TRUE(mesh_dial_claim(m, "p"));

  // A broken back-off table lets nobody dial.
  try {
    // The guard must be alive while the exception unwinds; that is what breaks the table.
    auto l = m.dial_backoff.lock();
    throw std::runtime_error("holder died");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mesh_dial_allowed(m, "q"));
  EXPECT_FALSE(mesh_dial_claim(m, "q"));
}

TEST_F(DialFixture, GapFetchAsksAtMostCountPeersAndStopsAtAnAnswer) {
  m.trusted_ids.lock()->insert({"p1", "p2", "p3", "p4", "p5"});
  for (const char* id : {"p1", "p2", "p3", "p4", "p5"})
    mesh_upsert_peer(m, id, id, {*parse_socket_address("10.0.0.1:1"), *parse_socket_address("10.0.0.1:2")});
  std::vector<std::string> asked;
  const MeshDialGet lacks = [&](const SocketAddress& a, std::string_view id,
                                std::string_view) -> Result<std::optional<Bytes>> {
    // An empty optional is an answer, so the peer's other address is not tried; the Error further
    // down does lead to it.
    asked.push_back(std::string(id) + ":" + std::to_string(a.port));
    return std::optional<Bytes>{};
  };
  // Skips p1; three peers without the clip use up the count, so p5 is not asked.
  EXPECT_FALSE(mesh_gap_fetch(m, lacks, "c.kst", std::string_view("p1"), 3));
  EXPECT_EQ(asked, (std::vector<std::string>{"p2:2", "p3:2", "p4:2"}));

  // Unreachable at every address: back-off; the next candidate has the clip.
  asked.clear();
  const MeshDialGet mixed = [&](const SocketAddress& a, std::string_view id,
                                std::string_view) -> Result<std::optional<Bytes>> {
    asked.push_back(std::string(id) + ":" + std::to_string(a.port));
    if (id == "p1") return Error("connection refused");
    return std::optional<Bytes>{Bytes{1, 2, 3}};
  };
  auto got = mesh_gap_fetch(m, mixed, "c.kst", std::nullopt, 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Bytes{1, 2, 3}));
  EXPECT_EQ(asked, (std::vector<std::string>{"p1:2", "p1:1", "p2:2"}));
  EXPECT_FALSE(mesh_dial_allowed(m, "p1"));
}

}  // namespace
}  // namespace kst::mesh
