#include "desktop/sync/sync_service.hpp"

#include <gtest/gtest.h>

#include "desktop/service/service_list.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_service_hooks.hpp"
#include "tests/desktop/sync/engine_fixture.hpp"

namespace kst::desktop::sync {
namespace {

class SyncServiceTest : public ::testing::Test, protected test_support::EngineFixture {};

// Without a host the service refuses to start; with one it hands the engine family to the list,
// and the list's stop stops the running engine and joins its thread.
TEST_F(SyncServiceTest, HandsItsFamilyAndItsStopStopsTheEngine) {
  {
    service::ServiceList list{service::ServiceContext{}};
    list.add(std::make_shared<SyncService>(nullptr));
    const Status st = list.start();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().to_string(), "service sync did not start: no engine host");
  }
  configure([&](settings::AppConfig& c) {
    c.sync_mode = "folder";
    c.sync_root = shared_folder();
    c.lan_enabled = false;
  });
  put_v3_vault(shared_folder());
  SyncEngineHost& h = make_host();
  service::ServiceList list{service::ServiceContext{}};
  list.add(std::make_shared<SyncService>(std::shared_ptr<SyncEngineHost>(&h, [](SyncEngineHost*) {})));
  ASSERT_TRUE(list.start().ok());
  const auto families = list.command_families();
  ASSERT_EQ(families.size(), 1u);
  EXPECT_EQ(families[0].size(), 11u);
  ASSERT_TRUE(h.start_sync_engine().value());
  ASSERT_TRUE(h.running());
  list.stop();
  EXPECT_FALSE(h.running());
  EXPECT_EQ(h.engine(), nullptr);
}

struct SyncServiceRequestLog final : settings::SyncRequestSink {
  bool post(settings::SyncLoopRequest r) override {
    requests.push_back(std::move(r));
    return true;
  }
  std::vector<settings::SyncLoopRequest> requests;
};

// Joined to the settings store, the service hands the engine each saved change of the settings it
// keeps copies of, in the fixed order; a change of anything else sends nothing.
TEST_F(SyncServiceTest, SavedChangesReachTheRunningEngineInOrder) {
  SyncEngineHost& h = make_host();
  auto engine = std::make_shared<SyncServiceRequestLog>();
  *requests.lock() = engine;
  service::ServiceList list{service::ServiceContext{}};
  list.add(std::make_shared<SyncService>(std::shared_ptr<SyncEngineHost>(&h, [](SyncEngineHost*) {})));
  ASSERT_TRUE(list.start().ok());
  settings::settings_attach_services(*store, list);
  configure([](settings::AppConfig& c) {
    c.paused = true;
    c.max_clip_bytes = 3 * 1048576;
    c.media_max_age_days = 2;
    c.text_retention_days = 7;
    c.sensitive_ttl_minutes = 3;
    c.sync_pins = false;
  });
  ASSERT_EQ(engine->requests.size(), 5u);
  EXPECT_TRUE(std::get<settings::PausedRequest>(engine->requests[0]).paused);
  EXPECT_FALSE(std::get<settings::SyncPinsRequest>(engine->requests[1]).enabled);
  EXPECT_EQ(std::get<settings::LimitsRequest>(engine->requests[2]).max_clip_bytes, 3u * 1048576);
  EXPECT_EQ(std::get<settings::MediaBoundsRequest>(engine->requests[3]).max_age_ms, 2u * 86400000);
  const auto& retention = std::get<settings::RetentionRequest>(engine->requests[4]);
  EXPECT_EQ(retention.text_max_age_ms, 7u * 86400000);
  EXPECT_EQ(retention.sensitive_ttl_ms, 3u * 60000);

  engine->requests.clear();
  configure([](settings::AppConfig& c) { c.device_name = "Desk"; });
  EXPECT_TRUE(engine->requests.empty());
  *requests.lock() = nullptr;
}

}  // namespace
}  // namespace kst::desktop::sync
