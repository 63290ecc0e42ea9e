#include "core/lan/dial_schedule.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <thread>

#include "core/lan/lan_dialer.hpp"
#include "core/mesh/membership_journal.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/child_process.hpp"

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

// A peer that answers the hello and the membership but whose pushes keep failing: the peer's push
// back-off (5, 15, 60, 300 s ...) paces the dialer too, where the address alone, reached by each
// dial, would let it dial again every 5 s and push the clip again each time.
TEST(DialSchedule, APeerWhosePushesFailIsDialledAsItsPushBackOffAllows) {
  ManualClock clock;
  mesh::MeshState state(clock, no_random(), "a1b2c3d4");
  mesh::mesh_set_trust(state, "0b0c0d0e", true);
  const auto real = at("10.77.0.2:41952");
  mesh::mesh_upsert_peer(state, "0b0c0d0e", "desk", {real});
  mesh::mesh_clip_store(state, "1-a1b2c3d4-0001.kst", Bytes{1, 2, 3}, true);
  DialSchedule s(clock, no_random());
  std::vector<std::int64_t> dialled_at;  // seconds since the start
  std::size_t pushes = 0;
  const auto t0 = clock.monotonic();
  // The worker: its session completes, then giving the claim back pushes what the peer lacks,
  // which fails.
  const auto start = [&](mesh::PeerAddresses peer) {
    dialled_at.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - t0).count());
    s.reached(peer.addrs.front());
    mesh::mesh_note_verified(state, peer.id, peer.addrs.front());
    mesh::mesh_dial_release(state, peer.id);
    if (mesh::mesh_dial_claim(state, peer.id)) {
      ++pushes;
      mesh::mesh_dial_failed(state, peer.id);
    }
    return true;
  };
  for (int second = 0; second < 400; ++second, clock.advance(1s)) {
    (void)lan_dialer_pass(state, s, start);
    // The next wake is ahead: one already due while nothing can start would spin the loop.
    const auto next = lan_dialer_next_due(state, s);
    ASSERT_TRUE(next.has_value()) << second;  // the clip is still work
    EXPECT_GT(*next, clock.monotonic()) << second;
  }
  EXPECT_EQ(dialled_at, (std::vector<std::int64_t>{0, 5, 20, 80, 380}));
  EXPECT_EQ(pushes, dialled_at.size());
}

// The dialer sleeps on the peer-table bell: every write of what its pass decides from rings it,
// and a pass that finds nothing to do rings nothing, so an idle dialer never wakes.
struct NoSave final : mesh::TrustStore {
  Status save(ByteView) override { return {}; }
};

TEST(DialerSleep, EveryWriterOfWhatThePassReadsRingsTheBell) {
  ManualClock clock;
  mesh::MeshState state(clock, no_random(), "a1b2c3d4");
  const auto real = at("10.77.0.2:41952");
  auto journal =
      std::make_shared<mesh::MembershipJournal>(std::make_unique<NoSave>(), mesh::JournalState{"a1b2c3d4", {}});
  const struct {
    const char* what;
    std::function<void()> write;
  } cases[] = {
      {"trust without a journal", [&] { mesh::mesh_set_trust(state, "0b0c0d0e", true); }},
      {"an address", [&] { mesh::mesh_upsert_peer(state, "0b0c0d0e", "desk", {real}); }},
      {"a discovery", [&] { mesh::mesh_peer_discovered(state, "0c0d0e0f", "lap", {real.ip}, real.port); }},
      {"a claim", [&] { (void)mesh_peer_claim(state, "0b0c0d0e"); }},
      {"a claim given back", [&] { mesh::mesh_dial_release(state, "0b0c0d0e"); }},
      {"a completed dial", [&] { mesh::mesh_note_dial_ok(state, "0b0c0d0e", real); }},
      {"a local clip", [&] { mesh::mesh_clip_store(state, "1-a1b2c3d4-0001.kst", Bytes{1}, true); }},
      {"a holder", [&] { mesh::mesh_note_peer_has(state, "1-a1b2c3d4-0001.kst", "0b0c0d0e"); }},
      {"the journal attached", [&] { mesh::mesh_attach_membership(state, journal); }},
      {"a member admitted in the journal", [&] { (void)journal->admit("0b0c0d0e", "desk", std::nullopt); }},
      {"a member removed in the journal", [&] { (void)journal->remove("0b0c0d0e"); }},
      {"the peer gone", [&] { mesh::mesh_peer_gone(state, "0c0d0e0f"); }},
  };
  for (const auto& c : cases) {
    const auto before = state.peer_table_changed->load();
    c.write();
    EXPECT_GT(state.peer_table_changed->load(), before) << c.what;
  }
}

// What an idle pair does all the time — its announcements repeated, the other side's sweeps
// arriving, its own sweeps reaching the peer again at the same address, claims that were not
// free or not held — renews times the dialer never reads: none of it may wake the dialer.
TEST(DialerSleep, WritesThatChangeNothingThePassReadsRingNothing) {
  ManualClock clock;
  mesh::MeshState state(clock, no_random(), "a1b2c3d4");
  const auto real = at("10.77.0.2:41952");
  mesh::mesh_set_trust(state, "0b0c0d0e", true);
  mesh::mesh_peer_discovered(state, "0b0c0d0e", "desk", {real.ip}, real.port);
  (void)mesh::mesh_peer_announce(state, "0b0c0d0e", "desk");
  mesh::mesh_note_dial_ok(state, "0b0c0d0e", real);
  mesh::mesh_note_inbound(state, "0b0c0d0e", 21);
  (void)mesh_peer_claim(state, "0b0c0d0e");
  const struct {
    const char* what;
    std::function<void()> write;
  } cases[] = {
      {"the same announcement again",
       [&] { mesh::mesh_peer_discovered(state, "0b0c0d0e", "desk", {real.ip}, real.port); }},
      {"the same name announced", [&] { (void)mesh::mesh_peer_announce(state, "0b0c0d0e", "desk"); }},
      {"an inbound session", [&] { mesh::mesh_note_inbound(state, "0b0c0d0e", 21); }},
      {"the same address reached again", [&] { mesh::mesh_note_dial_ok(state, "0b0c0d0e", real); }},
      {"a claim already held", [&] { EXPECT_FALSE(mesh_peer_claim(state, "0b0c0d0e")); }},
      {"a sweep's claim already held", [&] { EXPECT_FALSE(mesh::mesh_dial_claim(state, "0b0c0d0e")); }},
      {"a claim nobody held given back", [&] { mesh::mesh_dial_release(state, "0c0d0e0f"); }},
  };
  for (const auto& c : cases) {
    clock.advance(7s);
    const auto before = state.peer_table_changed->load();
    c.write();
    EXPECT_EQ(state.peer_table_changed->load(), before) << c.what;
  }
  // A move the pass does read still rings, and so does what the pages show of the peer: a new
  // name, another version.
  const std::pair<const char*, std::function<void()>> news[] = {
      {"another address",
       [&] { mesh::mesh_peer_discovered(state, "0b0c0d0e", "desk", {at("10.77.0.3:41952").ip}, real.port); }},
      {"a renamed announcement", [&] { (void)mesh::mesh_peer_announce(state, "0b0c0d0e", "desk 2"); }},
      {"an inbound session at another version", [&] { mesh::mesh_note_inbound(state, "0b0c0d0e", 22); }},
  };
  for (const auto& [what, write] : news) {
    const auto before = state.peer_table_changed->load();
    write();
    EXPECT_GT(state.peer_table_changed->load(), before) << what;
  }
}

TEST(DialerSleep, AnIdlePassRingsNothingAndLeavesNoWakeDue) {
  ManualClock clock;
  mesh::MeshState state(clock, no_random(), "a1b2c3d4");
  DialSchedule s(clock, no_random());
  const auto real = at("10.77.0.2:41952");
  std::size_t workers = 0;
  const auto start = [&](mesh::PeerAddresses) { return ++workers, true; };
  const auto idle_pass = [&](const char* what) {
    const auto before = state.peer_table_changed->load();
    EXPECT_EQ(lan_dialer_pass(state, s, start), 0u) << what;
    EXPECT_EQ(state.peer_table_changed->load(), before) << what;
  };
  idle_pass("an empty table");
  EXPECT_EQ(lan_dialer_next_due(state, s), std::nullopt);

  // A peer never reached is due at once; claimed by its worker, nothing is due until it gives
  // the claim back.
  mesh::mesh_set_trust(state, "0b0c0d0e", true);
  mesh::mesh_upsert_peer(state, "0b0c0d0e", "desk", {real});
  EXPECT_EQ(lan_dialer_next_due(state, s), clock.monotonic());
  EXPECT_EQ(lan_dialer_pass(state, s, start), 1u);
  idle_pass("the claim held");
  EXPECT_EQ(lan_dialer_next_due(state, s), std::nullopt);
  // The worker failed: due again when the address's back-off ends.
  s.failed(real);
  mesh::mesh_dial_release(state, "0b0c0d0e");
  idle_pass("backing off");
  EXPECT_EQ(lan_dialer_next_due(state, s), clock.monotonic() + 5s);
  // Reached and caught up: the dialer has nothing to wait for however long it sleeps.
  clock.advance(5s);
  EXPECT_EQ(lan_dialer_pass(state, s, start), 1u);
  s.reached(real);
  mesh::mesh_note_dial_ok(state, "0b0c0d0e", real);
  mesh::mesh_dial_release(state, "0b0c0d0e");
  clock.advance(10s);
  idle_pass("caught up");
  EXPECT_EQ(lan_dialer_next_due(state, s), std::nullopt);
  EXPECT_EQ(workers, 2u);
}

// The running loop: asleep with nothing to do, a change to the table starts the retry with no
// time passing on its clock (the old loop waited for its next one-second tick).
TEST(DialerSleep, TheLoopWakesOnTheBell) {
  ManualClock clock;
  mesh::MeshState state(clock, no_random(), "a1b2c3d4");
  DialSchedule s(clock, no_random());
  const auto real = at("10.77.0.2:41952");
  mesh::mesh_set_trust(state, "0b0c0d0e", true);
  mesh::mesh_upsert_peer(state, "0b0c0d0e", "desk", {real});
  mesh::mesh_note_dial_ok(state, "0b0c0d0e", real);  // caught up: the loop sleeps untimed

  std::mutex mu;
  std::condition_variable cv;
  std::vector<mesh::PeerAddresses> started;
  StopToken stop;
  std::thread loop([&] {
    lan_dialer(stop, state, s, [&](mesh::PeerAddresses p) {
      std::lock_guard l(mu);
      started.push_back(std::move(p));
      cv.notify_all();
      return true;
    });
  });
  mesh::mesh_clip_store(state, "1-a1b2c3d4-0001.kst", Bytes{1, 2, 3}, true);
  {
    std::unique_lock l(mu);
    EXPECT_TRUE(cv.wait_for(l, 20s, [&] { return !started.empty(); }));
    if (!started.empty()) {
      EXPECT_EQ(started[0].id, "0b0c0d0e");
    }
  }
  stop.request_stop();
  loop.join();
}

// A clock that moves on at every reading, as a real one does between two reads.
class TickingClock final : public Clock {
 public:
  std::int64_t wall_ms() const override { return 0; }
  std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(++ticks_));
  }

 private:
  mutable std::atomic<std::int64_t> ticks_{1'000'000'000};
};

// A peer just found (never reached) is dialled by the first pass, and the loop then sleeps while
// the worker holds the claim: a due address reads as due, whatever order the schedule's clock
// reads come in.
TEST(DialerSleep, AJustFoundPeerIsDialledAtOnceAndTheLoopThenSleeps) {
  TickingClock clock;
  mesh::MeshState state(clock, no_random(), "a1b2c3d4");
  DialSchedule s(clock, no_random());
  const auto real = at("10.77.0.2:41952");
  EXPECT_TRUE(s.due(real));
  EXPECT_EQ(s.due_of({real}).size(), 1u);
  s.reached(real);
  EXPECT_FALSE(s.due(real));
  mesh::mesh_set_trust(state, "0b0c0d0e", true);
  mesh::mesh_upsert_peer(state, "0b0c0d0e", "desk", {at("10.77.0.3:41952")});

  std::atomic<int> started{0};
  StopToken stop;
  std::size_t passes = 0;
  std::thread loop([&] { passes = lan_dialer(stop, state, s, [&](mesh::PeerAddresses) { return ++started, true; }); });
  EXPECT_TRUE(test::wait_until([&] { return started.load() == 1; }, 5s));
  stop.request_stop();
  loop.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_LE(passes, 3u);
}

// A catch-up either side made leaves the peer alone for one interval; the sweep's wake between
// two periodic sweeps is the peer's due time, and a peer due already (backing off, or its worker
// still running) does not wake it again.
TEST(CatchUpTimes, OneCatchUpPerIntervalWhicheverSideMadeIt) {
  ManualClock clock;
  mesh::MeshState state(clock, no_random(), "a1b2c3d4");
  mesh::mesh_set_trust(state, "0b0c0d0e", true);
  mesh::mesh_upsert_peer(state, "0b0c0d0e", "desk", {at("10.77.0.2:41952")});
  DialSchedule s(clock, no_random());
  std::size_t workers = 0;
  const auto start = [&](mesh::PeerAddresses) { return ++workers, true; };
  const auto due_only = [&](std::string_view id) { return lan_catch_up_due(state, id); };

  EXPECT_TRUE(lan_catch_up_due(state, "0b0c0d0e"));  // never met
  EXPECT_EQ(lan_next_catch_up(state), std::nullopt);
  lan_caught_up(state, "0b0c0d0e");  // e.g. the peer's sweep served here
  EXPECT_FALSE(lan_catch_up_due(state, "0b0c0d0e"));
  EXPECT_EQ(lan_next_catch_up(state), clock.monotonic() + 30s);
  EXPECT_EQ(lan_sweep_pass(state, s, start, due_only), 0u);

  clock.advance(20s);
  lan_caught_up(state, "0b0c0d0e");  // the peer reached this device again: the interval starts anew
  clock.advance(29s);
  EXPECT_FALSE(lan_catch_up_due(state, "0b0c0d0e"));
  clock.advance(1s);
  EXPECT_TRUE(lan_catch_up_due(state, "0b0c0d0e"));
  EXPECT_EQ(lan_next_catch_up(state), std::nullopt);
  EXPECT_EQ(lan_sweep_pass(state, s, start, due_only), 1u);
  EXPECT_EQ(workers, 1u);
}

// A pair that exchanges nothing catches up less often, up to once in 5 minutes; a clip that
// changes hands brings it back to the sweep's pace at once.
TEST(CatchUpTimes, AQuietPairCatchesUpLessOftenAndAnExchangeBringsItBack) {
  ManualClock clock;
  mesh::MeshState state(clock, no_random(), "a1b2c3d4");
  mesh::mesh_set_trust(state, "0b0c0d0e", true);
  mesh::mesh_upsert_peer(state, "0b0c0d0e", "desk", {at("10.77.0.2:41952")});
  const auto next_in = [&] {
    lan_caught_up(state, "0b0c0d0e");
    const auto at = lan_next_catch_up(state);
    return at ? std::chrono::duration_cast<std::chrono::seconds>(*at - clock.monotonic()).count() : -1;
  };
  std::vector<std::int64_t> intervals;
  for (int i = 0; i < 7; ++i) {
    intervals.push_back(next_in());
    clock.advance(std::chrono::seconds(intervals.back()));
  }
  EXPECT_EQ(intervals, (std::vector<std::int64_t>{30, 30, 60, 120, 240, 300, 300}));

  // A clip pushed or received: the catch-up set 5 minutes out comes within a sweep's interval.
  EXPECT_EQ(next_in(), 300);
  clock.advance(10s);
  lan_exchanged(state, "0b0c0d0e");
  EXPECT_EQ(lan_next_catch_up(state), clock.monotonic() + 30s);
  EXPECT_EQ(next_in(), 30);
  lan_exchanged(state, "0b0c0d0e");  // a catch-up already due sooner stays as it is
  EXPECT_EQ(lan_next_catch_up(state), clock.monotonic() + 30s);
}

TEST(LanTimers, StopEndsBothLoopsWithoutAFurtherPass) {
  ManualClock clock;
  mesh::MeshState state(clock, no_random(), "a1b2c3d4");
  DialSchedule s(clock, no_random());
  StopToken stop;
  stop.request_stop();
  int passes = 0;
  lan_dialer(stop, state, s, [&](mesh::PeerAddresses) { return ++passes, true; });
  lan_periodic_sweep(stop, state, [&](bool) { ++passes; });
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
      {"sweep", [&](const StopToken& stop) { lan_periodic_sweep(stop, state, [&](bool) { ++passes; }); }},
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
