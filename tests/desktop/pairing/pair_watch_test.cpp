/*
 * Drives the pairing watch and the table of relayed sightings on a manual clock, so time limits
 * are reached by advancing it and no test sleeps. The fixture's callbacks take the place of the
 * mesh and the notifier: what the watch hands out lands in relayed and shown, and mesh_peers sets
 * the answer a relay gets. The watch remembers whom it relayed and told, so the steps inside a
 * test build on each other.
 */
#include "desktop/pairing/pair_watch.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/pairing/relayed_sightings.hpp"

namespace kst::desktop::pairing {
namespace {

using namespace std::chrono_literals;

// row.fingerprint stays unset, so the fingerprint a relay carries has to come from the first label
// of full_name. An empty argument makes a joiner without one.
WatchedJoiner joiner(std::string fingerprint, std::string name, std::vector<std::string> hosts = {"192.168.1.7"},
                     std::optional<std::uint32_t> pv = 6) {
  WatchedJoiner j;
  j.full_name = fingerprint + "._kestralon-pair._tcp.local";
  j.row.hosts = std::move(hosts);
  j.row.port = 41000;
  // Copied here because name is moved into name_sent below; the other order would read a
  // moved-from string.
  j.row.name = name;
  j.row.pv = pv;
  j.name_sent = std::move(name);
  return j;
}

// Member order matters: the sink, the clock and the recording members exist before the watch that
// uses them, and the watch is destroyed first.
struct WatchFixture : ::testing::Test {
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = set_log_sink(log);
  ManualClock clock{1'700'000'000'000};
  std::optional<std::size_t> mesh_peers = 2;  // none: no mesh runs
  std::vector<kst::mesh::JoinerSeen> relayed;
  std::vector<std::string> shown;
  PairWatch watch{clock,
                  [this](const kst::mesh::JoinerSeen& seen) -> std::optional<std::size_t> {
                    // Tests for presence, not for a number above zero: a mesh with 0 peers still
                    // takes the sighting.
                    if (mesh_peers) relayed.push_back(seen);
                    return mesh_peers;
                  },
                  [this](std::string_view title, std::string_view body) {
                    EXPECT_EQ(title, "A device wants to join");
                    shown.emplace_back(body);
                  }};
  ~WatchFixture() override { set_log_sink(previous); }
};

TEST_F(WatchFixture, AJoinerIsRelayedAtMostOnceEveryTenSecondsAndOnlyWhileAMeshRuns) {
  const std::vector<WatchedJoiner> seen{
      joiner("ab12cd34", "Laptop", {"fe80::1%eth0", "192.168.1.7", "laptop.local"}, std::nullopt),
      joiner("", "No fingerprint"), joiner("ee00ff11", "No address", {"laptop.local"})};
  watch.relay(seen, "0a1b2c3d");
  ASSERT_EQ(relayed.size(), 1u) << "a joiner without a fingerprint or an address is not relayed";
  EXPECT_EQ(relayed[0].fingerprint, "ab12cd34");
  EXPECT_EQ(relayed[0].hosts, std::vector<std::string>{"192.168.1.7"});
  EXPECT_EQ(relayed[0].pv, 3u) << "a joiner without a TXT pv is relayed with 3";
  EXPECT_EQ(relayed[0].seen_by, "0a1b2c3d");
  EXPECT_EQ(relayed[0].seen_ms, 1'700'000'000'000u);
  EXPECT_TRUE(log->contains("pair: sighting shared with 2 peers"));

  for (auto step : {2s, 2s, 2s, 2s}) {  // the watch's passes over the next 8 s
    clock.advance(step);
    watch.relay(seen, "0a1b2c3d");
  }
  EXPECT_EQ(relayed.size(), 1u);
  // 8 s plus these 2 s is exactly 10 s, so the limit is inclusive.
  clock.advance(2s);
  watch.relay(seen, "0a1b2c3d");
  EXPECT_EQ(relayed.size(), 2u) << "10 s after the last relay it goes again";

  // Without a mesh nothing is relayed and nothing is said about it; the next mesh hears it at once.
  const auto shared_lines = [&] {
    std::size_t n = 0;
    for (const auto& line : log->lines()) n += line.find("sighting shared") != std::string::npos;
    return n;
  };
  mesh_peers.reset();
  const std::size_t said = shared_lines();
  clock.advance(30s);
  watch.relay(seen, "0a1b2c3d");
  EXPECT_EQ(relayed.size(), 2u);
  EXPECT_EQ(shared_lines(), said);
  // The clock has not moved since the pass without a mesh. Had that pass counted as a relay, the
  // 10 s limit would hold this one back and relayed would stay at 2.
  mesh_peers = 0;
  watch.relay(seen, "0a1b2c3d");
  EXPECT_EQ(relayed.size(), 3u);
  EXPECT_TRUE(log->contains("pair: sighting shared with 0 peers"));
}

TEST_F(WatchFixture, NotificationsComeOneEveryFifteenSecondsFiveInARunAndNeverForWhatTheScreenListed) {
  // Three joiners at once: the first is told now, the second once 15 s have passed, and so on.
  const std::vector<WatchedJoiner> three{joiner("a1", "Laptop"), joiner("b2", "\u202eTablet\u202c"), joiner("c3", "")};
  // The flag says whether the add-a-device screen is open; false lets the watch notify.
  watch.announce(three, false);
  ASSERT_EQ(shown, std::vector<std::string>{"Laptop is asking to be added. Open Kestralon to show it a code."});
  for (int pass = 0; pass < 7; ++pass) {  // 14 s of passes: still quiet
    clock.advance(2s);
    watch.announce(three, false);
  }
  EXPECT_EQ(shown.size(), 1u);
  clock.advance(1s);
  watch.announce(three, false);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], "Tablet is asking to be added. Open Kestralon to show it a code.")
      << "invisible and direction characters are dropped";
  clock.advance(15s);
  watch.announce(three, false);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2], "A nearby device is asking to be added. Open Kestralon to show it a code.");

  // Seen while the add-a-device screen was open: never told, not even after it closed.
  const std::vector<WatchedJoiner> listed{joiner("d4", "Listed")};
  watch.announce(listed, true);
  // Well past the 15 s pause, so the silence below comes from d4 having been listed.
  clock.advance(60s);
  watch.announce(listed, false);
  EXPECT_EQ(shown.size(), 3u);

  // Five names count as told in a run (the listed one too): the sixth distinct joiner is never told.
  watch.announce({joiner("e5", "Fifth")}, false);
  EXPECT_EQ(shown.size(), 4u);
  // a1, b2, c3, d4 and e5 fill the run of five although four notifications were shown. Waiting 60
  // s rules out the pause as the reason for f6 staying untold.
  clock.advance(60s);
  watch.announce({joiner("f6", "Sixth")}, false);
  EXPECT_EQ(shown.size(), 4u);
}

TEST(RelayedSightings, ViaRowsNameTheRelayingDeviceAndLastAMinute) {
  ManualClock clock{1'700'000'000'000};
  RelayedSightings table(clock);
  // The trailing 0 is far behind the clock, yet the row is listed: its age counts from its arrival
  // here, not from the time the sender gives.
  table.record({"Laptop", "ab12cd34", {"192.168.1.7"}, 41000, 6, "0a1b2c3d", 0});
  table.record({"Laptop", "ab12cd34", {"192.168.1.8"}, 41000, 6, "0a1b2c3d", 0});  // the same relay again
  table.record({"Tablet", "ee00ff11", {"192.168.1.9"}, 42000, 3, "5e6f7a8b", 0});
  // An empty answer means the name is unknown, and the row then falls back to the id.
  const auto names = [](std::string_view id) { return id == "0a1b2c3d" ? std::string("Desk") : std::string(); };
  auto rows = table.rows(names);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].source, JoinerSource::kVia);
  EXPECT_EQ(rows[0].via, std::optional<std::string>("Desk"));
  EXPECT_EQ(rows[0].hosts, std::vector<std::string>{"192.168.1.8"}) << "the newer sighting replaces the older";
  EXPECT_EQ(rows[0].fingerprint, std::optional<std::string>("ab12cd34"));
  EXPECT_EQ(rows[1].via, std::optional<std::string>("5e6f7a8b")) << "a device without a known name shows its id";
  EXPECT_EQ(rows[1].pv, std::optional<std::uint32_t>(3));

  clock.advance(59s);
  EXPECT_EQ(table.rows(names).size(), 2u);
  clock.advance(1s);
  EXPECT_TRUE(table.rows(names).empty()) << "a sighting that arrived 60 s ago is gone";

  // The earlier rows have expired and the 100 fingerprints differ, so no record replaces another
  // and only the cap can bring the count down to kRelayedSightingsMax.
  for (int i = 0; i < 100; ++i) table.record({"Flood", "fp" + std::to_string(i), {"10.0.0.1"}, 1, 6, "0a1b2c3d", 0});
  rows = table.rows(names);
  ASSERT_EQ(rows.size(), kRelayedSightingsMax);
}

}  // namespace
}  // namespace kst::desktop::pairing
