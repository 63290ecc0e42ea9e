/*
 * Runs discovery against an in-memory mDNS network, first as MeshDiscovery alone and then inside a
 * whole LanMeshService. A started discovery registers its device and records the others it sees as
 * sightings, and the peer state it was given follows them. The network's registration count shows
 * whether a record was really withdrawn, be it by destruction, a failed start or a shutdown. The
 * service tests use real loopback TCP, so a peer given by address can connect even where no
 * responder exists. Results that come from other threads are polled with a time limit.
 */
#include "desktop/lan/lan_discovery.hpp"

#include <gtest/gtest.h>

#include "core/base/guarded.hpp"
#include "core/base/log.hpp"
#include "core/mesh/mesh_status.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/lan/lan_mesh_service.hpp"
#include "platform/memory/mdns_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/lan_session_fixture.hpp"
#include "tests/support/source_dir.hpp"

namespace kst::desktop::lan {
namespace {

using namespace std::chrono_literals;

::kst::mesh::MeshRandom no_random() {
  // A path that asks for random bytes gets an error here, not predictable data.
  return [](std::span<std::uint8_t>) -> Status { return Error("no randomness"); };
}

// Member order matters: state is built from clock, and discovery, declared last, is destroyed
// first, while the state it was started with still exists.
struct Device {
  ManualClock clock;
  ::kst::mesh::MeshState state;
  std::unique_ptr<MeshDiscovery> discovery;
  explicit Device(std::string id) : state(clock, no_random(), std::move(id)) {}
};

TEST(MeshDiscovery, TwoDevicesFindEachOtherAndSeeTheWithdrawal) {
  auto net = platform::memory_mdns_network();
  platform::MemoryThreadLauncher threads;
  Device a("0a000001"), b("0a000002");
  auto browse = std::make_shared<platform::MdnsEvents>();
  auto watcher = net->responder("watcher", {"10.77.0.9"});
  // The watcher browses before any device registers, so the first event it receives belongs to
  // peer1.
  auto browsing = watcher->browse(kst::lan::kMeshServiceType, browse);
  ASSERT_TRUE(browsing.ok());

  auto da = MeshDiscovery::start(net->responder("peer1", {"10.77.0.1"}), {"0a000001", "desk one", 41952, {}}, a.state,
                                 threads);
  ASSERT_TRUE(da.ok()) << da.error().to_string();
  a.discovery = std::move(*da);
  auto first = browse->next_for(1s);
  ASSERT_TRUE(first && std::holds_alternative<platform::MdnsResolved>(*first));
  const auto& r = std::get<platform::MdnsResolved>(*first);
  EXPECT_EQ(r.full_name, "0a000001._kestralon._tcp.local");
  EXPECT_EQ(r.port, 41952);
  EXPECT_EQ(r.txt, (platform::MdnsTxt{{"id", "0a000001"}, {"name", "desk one"}, {"v", "1"}}));

  // The discovery thread touches the peer after it notes the sighting.
  Guarded<std::vector<std::string>> touched;
  // The second device starts when the first is already registered, so the waits below cover both
  // directions: b finds a record that was there before it, a learns of one that comes later.
  auto db = MeshDiscovery::start(
      net->responder("peer2", {"10.77.0.2"}),
      {"0a000002", "desk two", 41953, [&](std::string_view id) { touched.lock()->emplace_back(id); }}, b.state,
      threads);
  ASSERT_TRUE(db.ok());
  b.discovery = std::move(*db);
  ASSERT_TRUE(test::wait_until([&] { return b.discovery->sightings().lock()->count("0a000001") == 1; }, 5s));
  ASSERT_TRUE(test::wait_until([&] { return a.discovery->sightings().lock()->count("0a000002") == 1; }, 5s));
  EXPECT_EQ(b.discovery->sightings().lock()->at("0a000001").port, 41952);
  EXPECT_EQ(b.discovery->sightings().lock()->size(), 1u);  // not itself
  // The comparison is with the whole list, so a touch for b's own id, or a second one for a, would
  // make it differ.
  EXPECT_TRUE(test::wait_until([&] { return *touched.lock() == std::vector<std::string>{"0a000001"}; }, 5s));

  a.discovery.reset();  // withdrawn: the other marks it offline
  ASSERT_TRUE(test::wait_until(
      [&] {
        // The peer has to remain in the state as unreachable; a peer that was removed gives an
        // empty copy and the wait fails.
        auto p = ::kst::mesh::mesh_peer_copy(b.state, "0a000001");
        return p && !p->reachable;
      },
      5s));
  // Two registrations less the withdrawn one leaves b's.
  EXPECT_EQ(net->registrations(), 1u);
}

TEST(MeshDiscovery, AThreadThatCannotStartFailsTheStartAndWithdrawsTheRegistration) {
  auto net = platform::memory_mdns_network();
  platform::MemoryThreadLauncher threads;
  threads.refuse = true;
  Device a("0a000001");
  auto d =
      MeshDiscovery::start(net->responder("peer1", {"10.77.0.1"}), {"0a000001", "desk", 41952, {}}, a.state, threads);
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().to_string().find("lan discovery thread"), std::string::npos);
  // A failed start returns no object whose destruction could withdraw the record, so start itself
  // has to leave none behind.
  EXPECT_EQ(net->registrations(), 0u);
}

TEST(MeshDiscovery, WithoutAResponderTheMeshSaysSoOnceAndAManualPeerStillConnects) {
  auto log = std::make_shared<MemoryLogSink>();
  auto before = set_log_sink(log);
  // The two seeds are swapped between the services: one holds seed 12 and trusts 11, the other
  // holds 11 and trusts 12, so each trusts the identity the other presents.
  const auto config = [](std::string id, std::string trusted, std::uint8_t seed, std::uint8_t trusted_seed) {
    LanMeshConfig c;
    c.port = 0;
    c.clock = &system_clock();
    c.own_id = std::move(id);
    c.own_name = "desk";
    c.credentials = test::test_credentials(seed);
    c.trusted = {test::test_trusted(std::move(trusted), trusted_seed)};
    c.mdns = []() -> Result<std::shared_ptr<platform::MdnsResponder>> {
      return Error("multicast DNS responder: Daemon not running");
    };
    return c;
  };
  platform::MemoryThreadLauncher threads;
  auto laptop = LanMeshService::start(config("0a000002", "0a000001", 12, 11), platform::linux_tcp_network(), threads);
  ASSERT_TRUE(laptop.ok()) << laptop.error().to_string();
  auto c = config("0a000001", "0a000002", 11, 12);
  // Port 0 lets the system choose, so the laptop must be running before its address can be written
  // down as a manual peer.
  c.manual_peers = {*::kst::mesh::parse_socket_address("127.0.0.1:" + std::to_string((*laptop)->port()))};
  auto service = LanMeshService::start(std::move(c), platform::linux_tcp_network(), threads);
  ASSERT_TRUE(service.ok()) << service.error().to_string();
  EXPECT_NE((*service)->port(), 0);
  EXPECT_FALSE((*service)->discovery_available());
  EXPECT_TRUE((*service)->sightings().empty());
  const std::uint64_t changes = (*service)->peer_changes();
  // The manual peer is verified, and the peer list (what get_peers shows) has it online.
  EXPECT_TRUE(
      test::wait_until([&] { return log->contains("lan: manual peer 0a000002 (desk) verified at 127.0.0.1:"); }, 5s))
      << log->lines().back();
  EXPECT_TRUE(test::wait_until(
      [&] {
        const auto peers = ::kst::mesh::mesh_peer_status_list((*service)->state());
        return std::any_of(peers.begin(), peers.end(),
                           [](const auto& p) { return p.device_id == "0a000002" && p.online; });
      },
      5s));
  EXPECT_GT((*service)->peer_changes(), changes);
  (*service)->shutdown();
  (*laptop)->shutdown();
  set_log_sink(before);
  const auto lines = log->lines();
  // Both services log to the same sink and neither gets a responder, hence 2 in total.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kMdnsUnavailableLine)), 2);  // once each
}

TEST(MeshDiscovery, TheMeshRegistersAtStartAndWithdrawsAtShutdown) {
  auto net = platform::memory_mdns_network();
  LanMeshConfig c;
  c.port = 0;
  c.clock = &system_clock();
  c.own_id = "0a000001";
  // 200 bytes exceed the 63 that a DNS label can hold, while "name=" plus 200 makes 205, within
  // the 255 of one TXT string.
  c.own_name = std::string(200, 'x');  // a long display name does not fail the start
  c.credentials = test::test_credentials(11);
  c.mdns = [net]() -> Result<std::shared_ptr<platform::MdnsResponder>> {
    return net->responder("peer1", {"127.0.0.1"});
  };
  platform::MemoryThreadLauncher threads;
  auto service = LanMeshService::start(std::move(c), platform::linux_tcp_network(), threads);
  ASSERT_TRUE(service.ok()) << service.error().to_string();
  EXPECT_TRUE((*service)->discovery_available());
  EXPECT_EQ(net->registrations(), 1u);
  (*service)->shutdown();
  // The service object still exists here, so it is shutdown, not the destructor, that withdrew the
  // record.
  EXPECT_EQ(net->registrations(), 0u);
}

}  // namespace
}  // namespace kst::desktop::lan
