#include "desktop/settings/settings_recorders.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/settings/settings_fixture.hpp"

namespace kst::desktop::settings {
namespace {

using test_support::SettingsFixture;

// The vault's writers and a settings command interleave; every value reaches the file.
TEST(SettingsRecorders, IdentityTimeAndNoticeSurviveLaterSettingsChanges) {
  SettingsFixture f;
  StoreIdentityRecord identity(*f.store);
  ManualClock clock(1234);
  auto notice = selfheal_notice_recorder(*f.store, clock);

  ASSERT_TRUE(f.store->change([](AppConfig& c) { c.paused = true; }).ok());
  ASSERT_TRUE(identity.save_created_at(777).ok());
  notice("identity", "It put this device back into the device list.");
  ASSERT_TRUE(f.store->change([](AppConfig& c) { c.text_only = true; }).ok());

  EXPECT_EQ(identity.load_created_at().value(), 777);
  const AppConfig disk = f.on_disk();
  EXPECT_TRUE(disk.paused);
  EXPECT_TRUE(disk.text_only);
  EXPECT_EQ(disk.device_identity_created_at, 777u);
  ASSERT_TRUE(disk.pending_selfheal);
  EXPECT_EQ(disk.pending_selfheal->at_ms, 1234u);
  EXPECT_EQ(disk.pending_selfheal->what, "identity");
  EXPECT_EQ(disk, f.store->copy());
}

TEST(SettingsRecorders, FailedNoticeIsLogged) {
  SettingsFixture f;
  f.break_saves();
  ManualClock clock(1);
  selfheal_notice_recorder(*f.store, clock)("vault_entry", "Fixed.");
  EXPECT_TRUE(f.log->contains("self-heal: could not record the notice: "));
}

}  // namespace
}  // namespace kst::desktop::settings
