#include "desktop/lan/lan_mesh_service.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "core/mesh/mesh_event.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace kst::desktop::lan {
namespace {

using namespace std::chrono_literals;

bool wait_until_true(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A mesh on loopback without multicast DNS whose accepted mode events are kept.
struct ModeMember {
  ModeMember(std::string id, std::string other, std::uint8_t seed) {
    config.port = 0;
    config.own_id = std::move(id);
    config.own_name = "node " + config.own_id;
    config.credentials = test::test_credentials(seed);
    config.trusted = {std::move(other)};
    config.peer_state.mode.hand = [this](kst::lan::PeerModeEvent e) {
      std::lock_guard l(m);
      handed.push_back(std::move(e));
    };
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
  ModeMember laptop("0a000002", "0a000001", 12);
  auto b = LanMeshService::start(laptop.config, platform::linux_tcp_network(), threads);
  ASSERT_TRUE(b.ok()) << b.error().to_string();
  const std::uint64_t now = static_cast<std::uint64_t>(system_clock().wall_ms());
  ::kst::mesh::mesh_mode_apply((*b)->state(), {"lan_only", now - 10, std::nullopt});

  ModeMember desk("0a000001", "0a000002", 11);
  desk.config.manual_peers = {*::kst::mesh::parse_socket_address("127.0.0.1:" + std::to_string((*b)->port()))};
  auto a = LanMeshService::start(desk.config, platform::linux_tcp_network(), threads);
  ASSERT_TRUE(a.ok()) << a.error().to_string();
  ASSERT_TRUE(wait_until_true([&] { return !::kst::mesh::mesh_peer_address_table((*a)->state()).empty(); }));

  ::kst::mesh::mesh_publish_mode((*a)->node().channel.get(), {"folder", now - 5, std::nullopt});
  ASSERT_TRUE(wait_until_true([&] { return laptop.handed_count() == 1 && desk.handed_count() == 1; }));
  EXPECT_EQ(laptop.handed[0],
            (kst::lan::PeerModeEvent{"0a000001", "node 0a000001", {"folder", now - 5, std::nullopt}}));
  EXPECT_EQ(desk.handed[0].event.mode, "lan_only");
  (*a)->shutdown();
  (*b)->shutdown();
}

}  // namespace
}  // namespace kst::desktop::lan
