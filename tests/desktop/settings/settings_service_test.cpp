#include "desktop/settings/settings_service.hpp"

#include <gtest/gtest.h>

#include "desktop/service/service_list.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/settings/settings_fixture.hpp"

namespace kst::desktop::settings {
namespace {

// Without the program's slots the service refuses to start, naming what is missing; with them it
// keeps the tray's mark in step while it runs, and not after its stop.
TEST(SettingsService, StartsOnlyWithItsSlotsAndFollowsTheSettingsUntilItStops) {
  test_support::SettingsFixture f;
  f.subscriptions.clear();  // the service subscribes on its own
  std::shared_ptr<SettingsStore> store(std::move(f.store));
  {
    service::ServiceContext context;
    context.settings = store;
    service::ServiceList list(std::move(context));
    list.add(std::make_shared<SettingsService>(SettingsServiceParts{}));
    const Status st = list.start();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().to_string(),
              "service settings did not start: the running copies and the tray's pause item are not handed in");
  }
  service::ServiceContext context;
  context.settings = store;
  service::ServiceList list(std::move(context));
  auto settings = list.add(
      std::make_shared<SettingsService>(SettingsServiceParts{&f.live, &f.tray_slot, &f.hotkey, &f.autostart, nullptr}));
  ASSERT_TRUE(list.start().ok());
  ASSERT_NE(settings->runtime(), nullptr);
  ASSERT_TRUE(store->change([](AppConfig& c) { c.paused = true; }).ok());
  EXPECT_EQ(f.tray->checks, std::vector<bool>{true});
  list.stop();
  ASSERT_TRUE(store->change([](AppConfig& c) { c.paused = false; }).ok());
  EXPECT_EQ(f.tray->checks, std::vector<bool>{true});
}

}  // namespace
}  // namespace kst::desktop::settings
