#include "desktop/app/mode_apply_service.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/lan/dispatch.hpp"
#include "core/lan/frame.hpp"
#include "core/lan/handshake.hpp"
#include "desktop/app/mode_apply.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/app/engine_wiring_fixture.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace kst::desktop::app {
namespace {

namespace kl = ::kst::lan;
namespace km = ::kst::mesh;

// A member's "mode" request, served through the routes of the program's services as every mesh
// registers them: what is newer than the method in force reaches the mode-apply channel marked as
// from a member, and each request is answered with this device's newest event.
TEST_F(EngineWiringFixture, AMembersModeRequestIsServedByTheServicesAndReachesModeApply) {
  build_wiring();
  AppCommandParts parts;
  wiring->fill_commands(parts);
  with_services(parts);
  ModeApplyPair pair = mode_apply_channel_new();
  *state->lan.mode_apply.lock() = std::make_shared<ModeApplySender>(pair.sender);
  const std::uint64_t now = static_cast<std::uint64_t>(clock.wall_ms());
  parts.engine->switch_time()->store(now - 100);

  km::MeshState mesh(clock, {}, "5e5e5e5e");
  km::mesh_set_trust(mesh, "c1c1c1c1", true);
  const km::ModeEvent ours{"lan_only", now - 100, std::nullopt};
  km::mesh_mode_apply(mesh, ours);
  kl::RequestHandlers handlers;
  ASSERT_TRUE(services->register_lan_routes(handlers, mesh).ok());
  ASSERT_NE(handlers.find("mode"), nullptr);

  for (const std::uint64_t ts : {now - 100, now - 50}) {  // not newer: dropped; newer: handed on
    SCOPED_TRACE(ts);
    auto p = test::stream_pair();
    std::thread server([&] {
      kl::Session s(*p.b, kl::PeerHello{"c1c1c1c1", "Laptop", kl::kLanProvedKeyVersion, std::nullopt}, std::nullopt);
      kl::lan_dispatch_request(s, handlers);
      p.b->shutdown();
    });
    kl::Session s(*p.a, kl::PeerHello{"5e5e5e5e", "desk", kl::kLanProvedKeyVersion, std::nullopt}, std::nullopt);
    ASSERT_TRUE(write_op_frame(s, "mode").ok());
    ASSERT_TRUE(s.send(as_bytes(*kl::mode_event_serialize({"folder", ts, std::nullopt}))).ok());
    auto answer = s.receive(kl::kFrameMax);
    p.a->shutdown();
    server.join();
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
    EXPECT_EQ(to_string(*answer), *kl::mode_event_serialize(ours));
  }
  auto handed = pair.receiver->try_next();
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->source_id, "c1c1c1c1");
  EXPECT_EQ(handed->source_name, "Laptop");
  EXPECT_EQ(handed->mode, "folder");
  EXPECT_EQ(handed->ts, now - 50);
  EXPECT_TRUE(handed->from_member);
  EXPECT_FALSE(pair.receiver->try_next());
}

}  // namespace
}  // namespace kst::desktop::app
