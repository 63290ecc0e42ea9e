#include "desktop/settings/settings_subscribers.hpp"

#include <gtest/gtest.h>

#include "desktop/settings/app_config.hpp"
#include "tests/desktop/settings/settings_fixture.hpp"

namespace kst::desktop::settings {
namespace {

using test_support::SettingsFixture;

// One change of several settings at once (as the history and privacy form saves them) reaches
// each running copy and the engine in the fixed order; settings left as they were send nothing.
TEST(SettingsSubscribers, ChangedFieldsReachTheRunningCopiesAndTheEngine) {
  SettingsFixture f;
  ASSERT_TRUE(f.store
                  ->change([](AppConfig& c) {
                    c.sensitive_mode = SensitiveMode::kLocalOnly;
                    c.ignore_patterns = {"^pw:", "b+"};
                    c.max_clip_bytes = 3 * 1048576;
                    c.media_max_age_days = 2;
                    c.text_retention_days = 7;
                    c.sensitive_ttl_minutes = 3;
                    c.sync_pins = false;
                  })
                  .ok());
  EXPECT_EQ(f.live.sensitive_mode.load(), SensitiveMode::kLocalOnly);
  EXPECT_EQ(f.live.ignore_patterns.lock()->size(), 2u);
  ASSERT_EQ(f.engine->requests.size(), 4u);
  EXPECT_FALSE(std::get<SyncPinsRequest>(f.engine->requests[0]).enabled);
  const auto& limits = std::get<LimitsRequest>(f.engine->requests[1]);
  EXPECT_EQ(limits.max_clip_bytes, 3u * 1048576);
  EXPECT_EQ(limits.history_limit, 100u);
  const auto& media = std::get<MediaBoundsRequest>(f.engine->requests[2]);
  EXPECT_EQ(media.budget_bytes, 2147483648u);
  EXPECT_EQ(media.max_age_ms, 2u * 86400000);
  const auto& retention = std::get<RetentionRequest>(f.engine->requests[3]);
  EXPECT_EQ(retention.text_max_age_ms, 7u * 86400000);
  EXPECT_EQ(retention.sensitive_ttl_ms, 3u * 60000);
  EXPECT_TRUE(f.tray->checks.empty());

  f.engine->requests.clear();
  ASSERT_TRUE(f.store->change([](AppConfig& c) { c.device_name = "Desk"; }).ok());
  EXPECT_TRUE(f.engine->requests.empty());
}

// A save that failed changed nothing running; the next save that succeeds brings the running
// copies, the engine and the tray to what the file then holds.
TEST(SettingsSubscribers, AChangeWhoseSaveFailedFollowsWithTheNextSave) {
  SettingsFixture f;
  const auto good = f.file();
  f.break_saves();
  ASSERT_FALSE(f.store->change([](AppConfig& c) { c.paused = true; }).ok());
  EXPECT_TRUE(f.engine->requests.empty());
  EXPECT_TRUE(f.tray->checks.empty());
  std::filesystem::remove_all(good);
  ASSERT_TRUE(f.store->change([](AppConfig& c) { c.save_dir = "/srv/in"; }).ok());
  ASSERT_EQ(f.engine->requests.size(), 1u);
  EXPECT_TRUE(std::get<PausedRequest>(f.engine->requests[0]).paused);
  EXPECT_EQ(f.tray->checks, std::vector<bool>{true});
  EXPECT_EQ(*f.live.save_dir.lock(), std::filesystem::path("/srv/in"));
}

}  // namespace
}  // namespace kst::desktop::settings
