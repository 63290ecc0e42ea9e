#include "desktop/lan/lan_clip_roads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/base/log.hpp"
#include "core/format/clip_file.hpp"
#include "core/mesh/mesh_event.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/lan/lan_mesh_service.hpp"
#include "desktop/usage/usage_queries.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/lan_session_fixture.hpp"
#include "tests/support/memory_engine_link.hpp"

namespace kst::desktop::lan {
namespace {

using namespace std::chrono_literals;

// One device: a mesh service on loopback whose clip roads end in a memory engine.
struct RoadNode {
  RoadNode(std::string id, std::uint8_t seed, std::string other, std::uint8_t other_seed) {
    LanMeshConfig c;
    c.port = 0;
    c.clock = &system_clock();
    c.own_id = id;
    c.own_name = "node " + id;
    c.credentials = test::test_credentials(seed);
    c.trusted = {test::test_trusted(std::move(other), other_seed)};
    c.clip_link = link;
    c.reliability = reliability;
    usage->db = std::move(usage::usage_db_open()).value();
    usage->device_id = id;
    c.usage = usage;
    auto started =
        LanMeshService::start(std::move(c), platform::linux_tcp_network(), platform::linux_thread_launcher());
    EXPECT_TRUE(started.ok()) << started.error().message();
    if (started.ok()) service = std::move(*started);
  }
  void meet(const RoadNode& other) {
    ::kst::mesh::mesh_add_peer_address(
        service->node().channel.get(),
        *::kst::mesh::parse_socket_address("127.0.0.1:" + std::to_string(other.service->port())));
  }
  void publish(const std::string& name, std::string_view body) {
    ::kst::mesh::mesh_publish_clip(service->node().channel.get(), name, to_bytes(body));
  }
  std::shared_ptr<test::MemoryEngineLink> link = std::make_shared<test::MemoryEngineLink>();
  std::shared_ptr<ReliabilityCounters> reliability = std::make_shared<ReliabilityCounters>();
  std::shared_ptr<usage::UsageStore> usage = std::make_shared<usage::UsageStore>();
  std::unique_ptr<LanMeshService> service;
};

bool received_within(RoadNode& n, std::size_t count) {
  return kst::test::wait_until([&] { return n.link->received_names().size() >= count; }, 10s);
}

std::string road_clip(std::uint64_t t) {
  return format::clip_file_name_build({1'700'000'000'000 + t, "aaaaaaaa", "abcd"});
}

TEST(LanClipRoads, APublishedClipReachesTheOtherDeviceAndAnAbsentOneCatchesUp) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  {
    RoadNode a("aaaaaaaa", 1, "bbbbbbbb", 2);
    RoadNode b("bbbbbbbb", 2, "aaaaaaaa", 1);
    // Published before A knows B: it waits in A's cache as pending for B.
    a.publish(road_clip(1), "first");
    a.meet(b);  // the probe catches B up with what it lacks
    ASSERT_TRUE(received_within(b, 1));
    // Once the probe's catch-up has given B's claim back, a new clip takes the push road.
    ASSERT_TRUE(
        kst::test::wait_until([&] { return ::kst::mesh::mesh_dial_claim(a.service->state(), "bbbbbbbb"); }, 10s));
    ::kst::mesh::mesh_dial_release(a.service->state(), "bbbbbbbb");
    a.publish(road_clip(2), "second");
    ASSERT_TRUE(received_within(b, 2));
    EXPECT_EQ(b.link->received_names(), (std::vector<std::string>{road_clip(1), road_clip(2)}));
    EXPECT_EQ(b.link->received[1].second, to_bytes("second"));
    EXPECT_TRUE(kst::test::wait_until(
        [&] { return ::kst::mesh::mesh_pending_count(a.service->state(), "bbbbbbbb") == 0; }, 10s));
    // B's copy is cached as received there, not as its own: it never pushes it back to A.
    EXPECT_TRUE(a.link->received_names().empty());
    // The next copy goes over the session the last push left open; where the dialer, woken by the
    // copy, took the peer first, the copy after it does.
    int last = 2;
    while (last < 5 && !log->contains("lan: push to bbbbbbbb reused the open session")) {
      ASSERT_TRUE(
          kst::test::wait_until([&] { return ::kst::mesh::mesh_dial_claim(a.service->state(), "bbbbbbbb"); }, 10s));
      ::kst::mesh::mesh_dial_release(a.service->state(), "bbbbbbbb");
      ++last;
      a.publish(road_clip(static_cast<std::uint64_t>(last)), "copy " + std::to_string(last));
      ASSERT_TRUE(received_within(b, static_cast<std::size_t>(last)));
      EXPECT_EQ(b.link->received_names().back(), road_clip(static_cast<std::uint64_t>(last)));
    }
    // The pushes count, and the clips pushed are this day's LAN usage of A.
    EXPECT_GE(a.reliability->get(Reliability::kPushSent), 2u);
    EXPECT_GE(a.reliability->get(Reliability::kPushAcked), 2u);
    EXPECT_GE(a.reliability->get(Reliability::kDialAttempts), 1u);
    EXPECT_EQ(a.reliability->get(Reliability::kPushAckFailed), 0u);
    std::lock_guard l(a.usage->m);
    const auto rows = usage::usage_dirty_own_rows(a.usage->db->handle(), "aaaaaaaa").value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].category + "/" + rows[0].transport + "/" + rows[0].direction, "clipboard/lan/out");
    EXPECT_GE(rows[0].count, 2u);
  }
  set_log_sink(previous);
  // A copy went by the push road (the second, or where the dialer took the peer first, a later one).
  const auto lines = log->lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("lan: pushed ") && l.find(" to bbbbbbbb at 127.0.0.1:") != std::string::npos;
  }));
  EXPECT_TRUE(log->contains("lan: push to bbbbbbbb reused the open session"));
}

TEST(LanClipRoads, ALargeClipPublishedWhileThePeerWasAwayReachesItFromTheStore) {
  // The cache lists a large clip without its bytes; the catch-up reads them from this device.
  RoadNode a("aaaaaaaa", 1, "bbbbbbbb", 2);
  RoadNode b("bbbbbbbb", 2, "aaaaaaaa", 1);
  const std::string body(::kst::mesh::kClipCacheKeptBytesMax + 4096, 'p');
  a.link->hold("aaaaaaaa", 1, road_clip(1), to_bytes(body));
  a.publish(road_clip(1), body);
  ASSERT_TRUE(
      kst::test::wait_until([&] { return ::kst::mesh::mesh_clip_cached(a.service->state(), road_clip(1)); }, 10s));
  EXPECT_FALSE(::kst::mesh::mesh_clip_lookup(a.service->state(), road_clip(1)));
  a.meet(b);
  ASSERT_TRUE(received_within(b, 1));
  std::lock_guard l(b.link->m);
  EXPECT_EQ(b.link->received[0].first, road_clip(1));
  EXPECT_EQ(b.link->received[0].second, to_bytes(body));
}

TEST(LanClipRoads, ALargeClipThisDeviceNoLongerHoldsLeavesNothingPendingForThePeer) {
  // Listed without its bytes and gone from this device's store since (trimmed by the history's
  // limit, say): the peer cannot be given it, so it stops counting as work for the dialer.
  RoadNode a("aaaaaaaa", 1, "bbbbbbbb", 2);
  RoadNode b("bbbbbbbb", 2, "aaaaaaaa", 1);
  const std::string body(::kst::mesh::kClipCacheKeptBytesMax + 4096, 'g');
  a.publish(road_clip(1), body);
  ASSERT_TRUE(
      kst::test::wait_until([&] { return ::kst::mesh::mesh_clip_cached(a.service->state(), road_clip(1)); }, 10s));
  a.meet(b);
  EXPECT_TRUE(
      kst::test::wait_until([&] { return ::kst::mesh::mesh_pending_count(a.service->state(), "bbbbbbbb") == 0; }, 10s));
  EXPECT_FALSE(::kst::mesh::mesh_clip_cached(a.service->state(), road_clip(1)));
  EXPECT_TRUE(b.link->received_names().empty());
}

std::vector<::kst::mesh::MarkerEvent> markers_of(RoadNode& n) {
  std::lock_guard l(n.link->m);
  return n.link->markers;
}

// A pin made here is broadcast to the peer at once; a deletion only recorded (the peer was away)
// reaches it with the next sweep's marker phase.
TEST(LanClipRoads, MarkersGoOutAtOnceAndWithTheSweep) {
  RoadNode a("aaaaaaaa", 1, "bbbbbbbb", 2);
  RoadNode b("bbbbbbbb", 2, "aaaaaaaa", 1);
  a.meet(b);
  ASSERT_TRUE(
      kst::test::wait_until([&] { return !::kst::mesh::mesh_peer_address_table(a.service->state()).empty(); }, 10s));
  const ::kst::mesh::MarkerEvent pin{road_clip(1), "pin", 1'700'000'000'100};
  ::kst::mesh::mesh_publish_marker(a.service->node().channel.get(), pin);
  ASSERT_TRUE(kst::test::wait_until([&] { return !markers_of(b).empty(); }, 10s));
  EXPECT_EQ(markers_of(b).front(), pin);

  const ::kst::mesh::MarkerEvent del{road_clip(2), "del", 1'700'000'000'200};
  ::kst::mesh::mesh_send_event(a.service->node().channel.get(), ::kst::mesh::RecordDeletions{{del}});
  // The sweep skips a peer whose claim another road holds.
  ASSERT_TRUE(kst::test::wait_until([&] { return ::kst::mesh::mesh_dial_claim(a.service->state(), "bbbbbbbb"); }, 10s));
  ::kst::mesh::mesh_dial_release(a.service->state(), "bbbbbbbb");
  ::kst::mesh::mesh_request_sync(a.service->node().channel.get());
  ASSERT_TRUE(kst::test::wait_until(
      [&] {
        const auto got = markers_of(b);
        return std::find(got.begin(), got.end(), del) != got.end();
      },
      10s));

  // The table fits one page and B took it: a further sweep does not send it again.
  auto& state = a.service->state();
  const auto due_now = [&] {
    auto l = state.catch_up_due.read();
    const auto it = l->find("bbbbbbbb");
    return it == l->end() ? ::kst::mesh::Instant{} : it->second;
  };
  ASSERT_TRUE(kst::test::wait_until([&] { return ::kst::mesh::mesh_dial_claim(state, "bbbbbbbb"); }, 10s));
  ::kst::mesh::mesh_dial_release(state, "bbbbbbbb");
  const std::size_t handed = markers_of(b).size();
  const auto before = due_now();
  ::kst::mesh::mesh_request_sync(a.service->node().channel.get());
  // The sweep's worker notes its catch-up when it starts and gives the claim back when it ends.
  ASSERT_TRUE(kst::test::wait_until([&] { return due_now() != before; }, 10s));
  ASSERT_TRUE(kst::test::wait_until([&] { return ::kst::mesh::mesh_dial_claim(state, "bbbbbbbb"); }, 10s));
  ::kst::mesh::mesh_dial_release(state, "bbbbbbbb");
  EXPECT_EQ(markers_of(b).size(), handed);
}

}  // namespace
}  // namespace kst::desktop::lan
