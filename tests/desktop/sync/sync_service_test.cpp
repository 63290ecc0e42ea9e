#include "desktop/sync/sync_service.hpp"

#include <gtest/gtest.h>

#include "desktop/service/service_list.hpp"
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

}  // namespace
}  // namespace kst::desktop::sync
