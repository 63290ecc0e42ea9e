#include "core/lan/dial_schedule.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "core/lan/lan_dialer.hpp"

namespace kst::lan {
namespace {

using namespace std::chrono_literals;

TEST(BackoffJitter, Table) {
  const std::pair<double, std::chrono::nanoseconds> cases[] = {
      {0.0, 30s},     {1.0, 22500ms}, {2.0, 22500ms}, {-1.0, 30s}, {std::numeric_limits<double>::quiet_NaN(), 30s},
      {0.5, 26250ms},
  };
  for (const auto& [j, want] : cases) EXPECT_EQ(backoff_with_jitter(30s, j), want) << j;
}

// No randomness: every back-off is its full base, so the table reads exactly.
mesh::MeshRandom no_random() {
  return [](std::span<std::uint8_t>) -> Status { return Error("no randomness"); };
}

mesh::SocketAddress at(const char* text) { return *mesh::parse_socket_address(text); }

TEST(DialSchedule, BackOffGrowsPerAddressAndASuccessStartsItAgain) {
  ManualClock clock;
  DialSchedule s(clock, no_random());
  const auto a = at("10.77.0.2:41952");
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(s.due(a));
    s.failed(a);
    const auto wait = std::chrono::duration_cast<std::chrono::seconds>(s.next_try(a) - clock.monotonic()).count();
    waits.push_back(wait);
    s.failed(a);  // inside the running back-off: nothing changes
    EXPECT_EQ(s.failures(a), static_cast<std::uint32_t>(i + 1));
    clock.advance(std::chrono::seconds(wait) - 1ms);
    EXPECT_FALSE(s.due(a));
    clock.advance(1ms);
  }
  EXPECT_EQ(waits, (std::vector<std::int64_t>{5, 15, 60, 300, 900, 900}));

  s.reached(a);  // the session completed: back-off gone, the address held for 5 s
  EXPECT_EQ(s.failures(a), 0u);
  EXPECT_FALSE(s.due(a));
  clock.advance(5s);
  EXPECT_TRUE(s.due(a));
  s.failed(a);
  EXPECT_EQ(s.next_try(a) - clock.monotonic(), std::chrono::steady_clock::duration(5s));
}

// A false announcement for a trusted id adds an address that never answers: it backs off on its
// own, and the peer keeps being dialled at its real address.
TEST(DialSchedule, AFalseAddressNeverHoldsUpThePeersRealOne) {
  ManualClock clock;
  mesh::MeshState state(clock, no_random(), "a1b2c3d4");
  mesh::mesh_set_trust(state, "0b0c0d0e", true);
  const auto real = at("10.77.0.2:41952");
  const auto fake = at("10.77.0.66:41952");
  mesh::mesh_upsert_peer(state, "0b0c0d0e", "desk", {fake, real});
  DialSchedule s(clock, no_random());
  for (int i = 0; i < 5; ++i) s.failed(fake), clock.advance(std::chrono::seconds(mesh::mesh_backoff_base(i + 1)));
  s.failed(fake);  // now backing off for 900 s

  std::vector<std::vector<mesh::SocketAddress>> started;
  const auto start = [&](mesh::PeerAddresses p) {
    started.push_back(p.addrs);
    return true;
  };
  EXPECT_EQ(lan_dialer_pass(state, s, start), 1u);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (std::vector<mesh::SocketAddress>{real}));
  // The claim is held by that worker: the next pass leaves the peer alone.
  EXPECT_EQ(lan_dialer_pass(state, s, start), 0u);
  mesh::mesh_dial_release(state, "0b0c0d0e");
  s.reached(real);
  EXPECT_EQ(lan_dialer_pass(state, s, start), 0u);  // held 5 s, the other address backing off
  // A sweep is not held off by the dialer's hold, only by back-off and the claim.
  EXPECT_EQ(lan_sweep_pass(state, s, start), 1u);
  EXPECT_EQ(started.back(), (std::vector<mesh::SocketAddress>{real}));
  EXPECT_EQ(lan_sweep_pass(state, s, start), 0u);
  mesh::mesh_dial_release(state, "0b0c0d0e");
  clock.advance(5s);
  EXPECT_EQ(lan_dialer_pass(state, s, start), 1u);
  // A worker that could not start gives the claim back.
  mesh::mesh_dial_release(state, "0b0c0d0e");
  EXPECT_EQ(lan_dialer_pass(state, s, [](mesh::PeerAddresses) { return false; }), 0u);
  EXPECT_TRUE(mesh_peer_claim(state, "0b0c0d0e"));
}

// An idle pair: once a session has reached the peer and it lacks nothing, the dialer leaves it to
// the sweep; a clip it lacks brings the dialer back.
TEST(DialSchedule, TheDialerDialsOnlyForWorkAndTheSweepStillReachesAnIdlePeer) {
  ManualClock clock;
  mesh::MeshState state(clock, no_random(), "a1b2c3d4");
  mesh::mesh_set_trust(state, "0b0c0d0e", true);
  const auto real = at("10.77.0.2:41952");
  mesh::mesh_upsert_peer(state, "0b0c0d0e", "desk", {real});
  DialSchedule s(clock, no_random());
  std::size_t workers = 0;
  const auto start = [&](mesh::PeerAddresses) { return ++workers, true; };

  // Found, never dialled (a session it dialled in is not one this device reached): the dialer
  // reaches it at once, so a device just paired is named and remembered at once.
  mesh::mesh_note_inbound(state, "0b0c0d0e", 21);
  EXPECT_TRUE(lan_dialer_has_work(state, "0b0c0d0e"));
  EXPECT_EQ(lan_dialer_pass(state, s, start), 1u);
  mesh::mesh_dial_release(state, "0b0c0d0e");
  s.reached(real);
  mesh::mesh_note_dial_ok(state, "0b0c0d0e", real);

  // Caught up: no dial however long nothing changes, but every sweep still runs.
  for (int i = 0; i < 12; ++i) {
    clock.advance(5s);
    EXPECT_EQ(lan_dialer_pass(state, s, start), 0u) << i;
  }
  EXPECT_EQ(lan_sweep_pass(state, s, start), 1u);
  mesh::mesh_dial_release(state, "0b0c0d0e");

  // A clip it lacks is work again.
  mesh::mesh_clip_store(state, "1-a1b2c3d4-0001.kst", Bytes{1, 2, 3}, true);
  EXPECT_TRUE(lan_dialer_has_work(state, "0b0c0d0e"));
  EXPECT_EQ(lan_dialer_pass(state, s, start), 1u);
  mesh::mesh_dial_release(state, "0b0c0d0e");
  mesh::mesh_note_peer_has(state, "1-a1b2c3d4-0001.kst", "0b0c0d0e");
  EXPECT_FALSE(lan_dialer_has_work(state, "0b0c0d0e"));
  EXPECT_EQ(workers, 3u);
}

TEST(LanTimers, StopEndsBothLoopsWithoutAFurtherPass) {
  ManualClock clock;
  mesh::MeshState state(clock, no_random(), "a1b2c3d4");
  DialSchedule s(clock, no_random());
  StopToken stop;
  stop.request_stop();
  int passes = 0;
  lan_dialer(stop, state, s, [&](mesh::PeerAddresses) { return ++passes, true; });
  lan_periodic_sweep(stop, no_random(), [&] { ++passes; });
  EXPECT_EQ(passes, 0);
}

// Waiting a period of seconds to minutes, either loop ends as soon as a stop is requested, with no
// pass after it.
TEST(LanTimers, StopCutsEitherLoopsWaitShort) {
  ManualClock clock;
  mesh::MeshState state(clock, no_random(), "a1b2c3d4");
  DialSchedule s(clock, no_random());
  std::atomic<int> passes{0};
  const struct {
    const char* name;
    std::function<void(const StopToken&)> loop;
  } cases[] = {
      {"dialer",
       [&](const StopToken& stop) { lan_dialer(stop, state, s, [&](mesh::PeerAddresses) { return ++passes, true; }); }},
      {"sweep", [&](const StopToken& stop) { lan_periodic_sweep(stop, no_random(), [&] { ++passes; }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StopToken stop;
    std::atomic<bool> started{false};
    std::thread loop([&] {
      started = true;
      c.loop(stop);
    });
    while (!started) std::this_thread::yield();
    stop.request_stop();
    loop.join();
  }
  EXPECT_EQ(passes.load(), 0);
}

}  // namespace
}  // namespace kst::lan
