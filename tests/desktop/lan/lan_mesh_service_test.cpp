#include "desktop/lan/lan_mesh_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "core/lan/frame.hpp"
#include "core/lan/lan_messages.hpp"
#include "core/lan/mode_exchange.hpp"
#include "core/mesh/mesh_event.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/lan/lan_dial.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/lan_session_fixture.hpp"
#include "tests/support/memory_engine_link.hpp"

namespace kst::desktop::lan {
namespace {

using namespace std::chrono_literals;

// The members' "mode" requests, as the program's mode-apply service answers them: into the same
// intake the mesh's own pushes and sweeps answer to. `config` outlives the mesh.
std::function<Status(kst::lan::RequestHandlers&, ::kst::mesh::MeshState&)> mode_routes(const LanMeshConfig& config) {
  return [&config](kst::lan::RequestHandlers& handlers, ::kst::mesh::MeshState& mesh) {
    return handlers.add(
        "mode", [&config, &mesh](kst::lan::Session& s) { return kst::lan::lan_serve_mode(s, mesh, config.mode); });
  };
}

// A mesh on loopback without multicast DNS whose accepted mode events are kept.
struct ModeMember {
  ModeMember(std::string id, std::uint8_t seed, std::string other, std::uint8_t other_seed) {
    config.port = 0;
    config.clock = &system_clock();
    config.own_id = std::move(id);
    config.own_name = "node " + config.own_id;
    config.credentials = test::test_credentials(seed);
    config.trusted = {test::test_trusted(std::move(other), other_seed)};
    config.mode.hand = [this](kst::lan::PeerModeEvent e) {
      std::lock_guard l(m);
      handed.push_back(std::move(e));
    };
    config.service_routes = mode_routes(config);
  }
  std::size_t handed_count() {
    std::lock_guard l(m);
    return handed.size();
  }
  LanMeshConfig config;
  std::mutex m;
  std::vector<kst::lan::PeerModeEvent> handed;
};

TEST(LanMeshServiceMode, ASwitchMadeHereReachesTheMemberWhichAnswersWithItsOwn) {
  platform::MemoryThreadLauncher threads;
  ModeMember laptop("0a000002", 12, "0a000001", 11);
  auto b = LanMeshService::start(laptop.config, platform::linux_tcp_network(), threads);
  ASSERT_TRUE(b.ok()) << b.error().to_string();
  const std::uint64_t now = static_cast<std::uint64_t>(system_clock().wall_ms());
  ::kst::mesh::mesh_mode_apply((*b)->state(), {"lan_only", now - 10, std::nullopt});

  ModeMember desk("0a000001", 11, "0a000002", 12);
  desk.config.manual_peers = {*::kst::mesh::parse_socket_address("127.0.0.1:" + std::to_string((*b)->port()))};
  auto a = LanMeshService::start(desk.config, platform::linux_tcp_network(), threads);
  ASSERT_TRUE(a.ok()) << a.error().to_string();
  ASSERT_TRUE(test::wait_until([&] { return !::kst::mesh::mesh_peer_address_table((*a)->state()).empty(); }, 10s));

  ::kst::mesh::mesh_publish_mode((*a)->node().channel.get(), {"folder", now - 5, std::nullopt});
  ASSERT_TRUE(test::wait_until([&] { return laptop.handed_count() == 1 && desk.handed_count() == 1; }, 10s));
  EXPECT_EQ(laptop.handed[0],
            (kst::lan::PeerModeEvent{"0a000001", "node 0a000001", {"folder", now - 5, std::nullopt}}));
  EXPECT_EQ(desk.handed[0].event.mode, "lan_only");
  (*a)->shutdown();
  (*b)->shutdown();
}

// A device whose history and mode a peer could change: the markers reach its engine link, the
// mode events its hand. It trusts 0a000001 with the key of device seed 11, and 0a000003 with no
// key on record.
struct Victim {
  Victim() {
    config.port = 0;
    config.clock = &system_clock();
    config.own_id = "0a000002";
    config.own_name = "victim";
    config.credentials = test::test_credentials(12);
    config.trusted = {test::test_trusted("0a000001", 11), {"0a000003", "", std::nullopt}};
    config.clip_link = link;
    config.mode.hand = [this](kst::lan::PeerModeEvent e) {
      std::lock_guard l(m);
      handed.push_back(std::move(e));
    };
    config.service_routes = mode_routes(config);
    config.confirm_paired_key = [this](std::string_view id, const ::kst::mesh::DeviceKey& key) {
      std::lock_guard l(m);
      confirmed.emplace_back(std::string(id), key);
    };
  }
  std::size_t handed_count() {
    std::lock_guard l(m);
    return handed.size();
  }
  std::size_t markers_count() {
    std::lock_guard l(link->m);
    return link->markers.size();
  }
  LanMeshConfig config;
  std::shared_ptr<test::MemoryEngineLink> link = std::make_shared<test::MemoryEngineLink>();
  std::mutex m;
  std::vector<kst::lan::PeerModeEvent> handed;
  std::vector<std::pair<std::string, ::kst::mesh::DeviceKey>> confirmed;
};

std::size_t lines_with(const MemoryLogSink& log, std::string_view needle) {
  const auto lines = log.lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != l.npos; }));
}

// Dials the victim as `id` with the device key of `seed`, sends a delete marker and then a mode
// switch, each on a session of its own, and reads the answers to their end.
void send_markers_and_mode(std::uint16_t port, const std::string& id, std::uint8_t seed) {
  const auto creds = test::test_credentials(seed);
  const kst::lan::HandshakeContext ctx{*creds, id, "caller"};
  const platform::TcpAddress to{"127.0.0.1", port};
  const std::uint64_t now = static_cast<std::uint64_t>(system_clock().wall_ms());
  if (auto d = lan_dial_session(platform::linux_tcp_network(), {&to, 1}, ctx, std::nullopt); d.ok()) {
    const auto payload = kst::lan::markers_serialize({{"1700000000000-0a000001-beef.kst", "del", now - 5}});
    ASSERT_TRUE(payload.ok());
    if (write_op_frame((*d)->session, "markers").ok() && (*d)->session.send(as_bytes(*payload)).ok())
      (void)(*d)->session.receive(kst::lan::kFrameMax);
  }
  if (auto d = lan_dial_session(platform::linux_tcp_network(), {&to, 1}, ctx, std::nullopt); d.ok()) {
    ::kst::mesh::MeshState own(system_clock(), kst::lan::system_random_fill(), id);
    const auto encoded = kst::lan::mode_event_serialize({"folder", now - 5, std::nullopt});
    ASSERT_TRUE(encoded.ok());
    (void)kst::lan::lan_mode_exchange_on((*d)->session, own, *encoded, {});
  }
}

TEST(LanMeshServiceKeyBinding, OnlyTheKeyOnRecordForAnIdChangesHistoryOrMode) {
  struct Case {
    const char* what;
    std::string id;
    std::uint8_t seed;
    bool applied;
  };
  const Case cases[] = {
      {"the member with its recorded key", "0a000001", 11, true},
      {"an impostor with a fresh key under the member's id", "0a000001", 13, false},
      {"a member with no key on record", "0a000003", 14, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto log = std::make_shared<MemoryLogSink>();
    auto before = set_log_sink(log);
    platform::MemoryThreadLauncher threads;
    Victim victim;
    auto v = LanMeshService::start(victim.config, platform::linux_tcp_network(), threads);
    ASSERT_TRUE(v.ok()) << v.error().to_string();
    // Dials to the caller failed while it was away.
    ::kst::mesh::mesh_dial_failed((*v)->state(), c.id);
    send_markers_and_mode((*v)->port(), c.id, c.seed);
    const auto rows = ::kst::mesh::mesh_peer_status_list((*v)->state());
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.device_id == c.id; });
    ASSERT_NE(row, rows.end());
    if (c.applied) {
      // Each answer is read after the victim applied what it got, so these hold at once.
      EXPECT_EQ(victim.markers_count(), 1u);
      EXPECT_EQ(victim.handed_count(), 1u);
      // A member that only dials in is listed as present.
      EXPECT_TRUE(row->online);
      EXPECT_EQ(row->name, "caller");
      EXPECT_EQ(row->identity_confirmed, "yes");
      // ... and one that dialled in is dialled again at once.
      EXPECT_TRUE(::kst::mesh::mesh_dial_allowed((*v)->state(), c.id));
      // The settings learn the paired key once, not at each of its sessions.
      ASSERT_EQ(victim.confirmed.size(), 1u);
      EXPECT_EQ(victim.confirmed[0].first, c.id);
      EXPECT_EQ(victim.confirmed[0].second, *victim.config.trusted[0].key);
    } else {
      EXPECT_EQ(row->identity_confirmed, "never");
      EXPECT_FALSE(::kst::mesh::mesh_dial_allowed((*v)->state(), c.id));
      EXPECT_EQ(victim.markers_count(), 0u);
      EXPECT_EQ(victim.handed_count(), 0u);
      EXPECT_TRUE(::kst::mesh::mesh_markers_sorted((*v)->state()).empty());
      // Nothing a refused session showed is taken as its key.
      EXPECT_TRUE(victim.confirmed.empty());
      EXPECT_TRUE(::kst::mesh::mesh_key_binding((*v)->state(), c.id, std::nullopt) != ::kst::mesh::KeyBinding::kBound);
    }
    // A member with no key on record is named once in the log, for its two sessions.
    EXPECT_EQ(lines_with(*log, "has no device key on record here"), c.id == "0a000003" ? 1u : 0u) << c.what;
    (*v)->shutdown();
    set_log_sink(before);
  }
}

// The victim dials what answers as its member 0a000001 but proves another key: the answer's mode
// is not taken, and the victim never proves itself to it.
TEST(LanMeshServiceKeyBinding, ADialedImpostorIsRefusedBeforeItsAnswerIsRead) {
  auto log = std::make_shared<MemoryLogSink>();
  auto before = set_log_sink(log);
  platform::MemoryThreadLauncher threads;
  const std::uint64_t now = static_cast<std::uint64_t>(system_clock().wall_ms());
  ModeMember impostor("0a000001", 13, "0a000002", 12);
  auto i = LanMeshService::start(impostor.config, platform::linux_tcp_network(), threads);
  ASSERT_TRUE(i.ok()) << i.error().to_string();
  ::kst::mesh::mesh_mode_apply((*i)->state(), {"lan_only", now - 10, std::nullopt});

  Victim victim;
  victim.config.manual_peers = {*::kst::mesh::parse_socket_address("127.0.0.1:" + std::to_string((*i)->port()))};
  auto v = LanMeshService::start(victim.config, platform::linux_tcp_network(), threads);
  ASSERT_TRUE(v.ok()) << v.error().to_string();
  ASSERT_TRUE(test::wait_until([&] { return !::kst::mesh::mesh_peer_address_table((*v)->state()).empty(); }, 10s));
  ::kst::mesh::mesh_publish_mode((*v)->node().channel.get(), {"folder", now - 5, std::nullopt});
  EXPECT_TRUE(test::wait_until([&] { return log->contains("lan: mode push to 0a000001 at 127.0.0.1:"); }, 10s));
  EXPECT_TRUE(log->contains("is not the device recorded under that id"));
  EXPECT_EQ(victim.handed_count(), 0u);
  EXPECT_EQ(impostor.handed_count(), 0u);
  (*v)->shutdown();
  (*i)->shutdown();
  set_log_sink(before);
}

// Each "add manual peer" of an address that does not answer is one more send to the worker; it
// starts no second probe loop for an address already being probed.
TEST(LanMeshServiceManualPeers, AnAddressAddedAgainKeepsItsOneProbe) {
  std::atomic<int> probes{0};
  platform::MemoryThreadLauncher threads;
  threads.refuse_when = [&](const platform::ThreadSpec& spec) {
    if (std::string_view(spec.name) == "lan-probe") ++probes;
    return false;
  };
  ModeMember desk("0a000001", 11, "0a000002", 12);
  auto a = LanMeshService::start(desk.config, platform::linux_tcp_network(), threads);
  ASSERT_TRUE(a.ok()) << a.error().to_string();
  const auto nobody = *::kst::mesh::parse_socket_address("127.0.0.1:1");
  for (int i = 0; i < 5; ++i) ::kst::mesh::mesh_add_peer_address((*a)->node().channel.get(), nobody);
  // The worker takes its events in order: once the other address has its probe, all five were seen.
  ::kst::mesh::mesh_add_peer_address((*a)->node().channel.get(), *::kst::mesh::parse_socket_address("127.0.0.1:2"));
  ASSERT_TRUE(test::wait_until([&] { return probes.load() >= 2; }, 10s));
  EXPECT_EQ(probes.load(), 2);
  (*a)->shutdown();
}

}  // namespace
}  // namespace kst::desktop::lan
