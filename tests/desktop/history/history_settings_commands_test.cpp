/*
 * Drives the three commands that save the history and privacy settings against a fixture holding a
 * settings file, live values, a recording engine and a log. Bad values must come back as an exact
 * message with a context. Good ones must reach the disk, and the privacy command must also update
 * the live values and queue engine requests. A failed save must leave the engine untold.
 */
#include "desktop/history/history_settings_commands.hpp"

#include <gtest/gtest.h>

#include "desktop/settings/app_config.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"

namespace kst::desktop::history {
namespace {

class HistorySettingsTest : public test_support::HistoryRuntimeFixture {
 protected:
  // Passes every check, so a test that spoils one field sees that field's message. The blank
  // pattern is deliberate: it is accepted but not stored.
  HistoryPrivacySettings good() { return {10, 100, 20, 500, 30, 2, "local_only", 6, {"  ", "a+"}}; }
  // An empty string means accepted, and then the settings really have been saved to the fixture.
  std::string refusal(const HistoryPrivacySettings& s) {
    auto r = set_history_privacy_settings(settings.rt, s);
    return r.ok() ? "" : r.error().message;
  }
};

TEST_F(HistorySettingsTest, PrivacySettingsRefusals) {
  struct Case {
    std::function<void(HistoryPrivacySettings&)> edit;
    std::string message;
  };
  // The first case breaks two fields and expects the clip size message, which fixes the order of
  // those checks. Showing 100 clips of 100 kept is allowed, 101 is not.
  const Case cases[] = {
      {[](auto& s) { s.max_clip_mb = 0, s.history_limit = 0; }, "Maximum clip size must be 1-200 MB."},
      {[](auto& s) { s.history_limit = 1001; }, "Clips kept must be 1-1000."},
      {[](auto& s) { s.display_limit = 101; }, "Clips shown must be between 1 and the number kept."},
      {[](auto& s) { s.display_limit = 100; }, ""},
      {[](auto& s) { s.media_budget_mb = 199; }, "Media storage limit must be 200-1000000 MB."},
      {[](auto& s) { s.media_max_age_days = 0; }, "Image and file retention must be 1-3650 days."},
      {[](auto& s) { s.text_retention_days = 3651; }, "Text retention must be Forever or no more than 3650 days."},
      {[](auto& s) { s.sensitive_ttl_minutes = 1441; }, "Sensitive clips must be deleted after 1-1440 minutes."},
      {[](auto& s) { s.sensitive_mode = "Sync"; }, "Choose what Kestralon should do with sensitive clips."},
  };
  for (const auto& c : cases) {
    auto s = good();
    c.edit(s);
    EXPECT_EQ(refusal(s), c.message);
  }
  auto r = set_history_privacy_settings(settings.rt, [&] {
    auto s = good();
    s.max_clip_mb = 201;
    return s;
  }());
  // A refused value and a failed save carry different contexts; the failed save names the command
  // itself.
  EXPECT_EQ(r.error().context, "save_all_settings");
  EXPECT_EQ(r.error().kind, ErrorKind::kValidation);
  EXPECT_EQ(r.error().detail, "");
}

TEST_F(HistorySettingsTest, PrivacySettingsStoreAndTellTheLoopInOrder) {
  auto s = good();
  s.media_budget_mb = 200;
  ASSERT_EQ(refusal(s), "");
  const auto c = settings.on_disk();
  EXPECT_EQ(c.max_clip_bytes, 10u * 1048576);
  // 210763776 is 201 * 1048576, one MiB above the 200 entered.
  EXPECT_EQ(c.media_budget_bytes, 210763776u);
  EXPECT_EQ(c.ignore_patterns, std::vector<std::string>{"a+"});
  EXPECT_EQ(c.sensitive_mode, settings::SensitiveMode::kLocalOnly);
  // The skip flag follows the mode: clear for local_only, set for off further down.
  EXPECT_FALSE(c.skip_sensitive);
  EXPECT_EQ(settings.live.ignore_patterns.lock()->size(), 1u);
  EXPECT_EQ(settings.live.sensitive_mode.load(), settings::SensitiveMode::kLocalOnly);
  const auto& req = settings.engine->requests;
  // One save queues limits, then media bounds, then retention; the std::get calls below depend on
  // that order.
  ASSERT_EQ(req.size(), 3u);
  EXPECT_EQ(std::get<settings::LimitsRequest>(req[0]).history_limit, 100u);
  EXPECT_EQ(std::get<settings::MediaBoundsRequest>(req[1]).budget_bytes, 210763776u);
  // 30 days is 2,592,000,000 ms, too large for a 32-bit int, hence the ull.
  EXPECT_EQ(std::get<settings::MediaBoundsRequest>(req[1]).max_age_ms, 30ull * 86400000);
  EXPECT_EQ(std::get<settings::RetentionRequest>(req[2]).sensitive_ttl_ms, 6u * 60000);
  EXPECT_TRUE(settings.log->contains("history and privacy settings updated"));

  s.sensitive_mode = "off";
  ASSERT_EQ(refusal(s), "");
  EXPECT_TRUE(settings.on_disk().skip_sensitive);

  // A pattern that does not compile stores nothing.
  s.ignore_patterns = {"("};
  // A valid change beside the bad pattern: the size on disk staying at 10 MB shows that the save
  // is all or nothing.
  s.max_clip_mb = 3;
  EXPECT_TRUE(refusal(s).starts_with("Invalid pattern \"(\": "));
  EXPECT_EQ(settings.on_disk().max_clip_bytes, 10u * 1048576);
}

TEST_F(HistorySettingsTest, FailedSaveAnswersTheChainAndTellsNobody) {
  settings.break_saves();
  auto r = set_history_privacy_settings(settings.rt, good());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().context, "set_history_privacy_settings");
  EXPECT_TRUE(settings.engine->requests.empty());
}

TEST_F(HistorySettingsTest, LimitsAndRetention) {
  auto msg = [](const commands::CmdStatus& r) { return r.ok() ? std::string() : r.error().message; };
  EXPECT_EQ(msg(set_limits(settings.rt, 0, 10, 5)), "Max clip size must be 1-200 MB.");
  EXPECT_EQ(set_limits(settings.rt, 201, 10, 5).error().context, "save_settings");
  EXPECT_EQ(msg(set_limits(settings.rt, 5, 1001, 5)), "History limit must be 1-1000.");
  EXPECT_EQ(msg(set_limits(settings.rt, 5, 10, 11)), "Shown items must be between 1 and the history limit.");
  EXPECT_EQ(msg(set_limits(settings.rt, 5, 10, 10)), "");
  EXPECT_EQ(settings.on_disk().display_limit, 10u);

  EXPECT_EQ(msg(set_retention(settings.rt, 3651, 1, "off", 5)),
            "Text retention must be 0 (forever) or up to 3650 days.");
  // Zero text days passes as forever, so the check moves on to the media age, where zero is
  // refused.
  EXPECT_EQ(msg(set_retention(settings.rt, 0, 0, "off", 5)), "Media age cap must be 1-3650 days.");
  // Modes are matched by exact case.
  EXPECT_EQ(msg(set_retention(settings.rt, 0, 1, "OFF", 5)), "Sensitive mode must be off, local_only or sync.");
  EXPECT_EQ(msg(set_retention(settings.rt, 0, 1, "off", 0)), "Sensitive clip TTL must be 1-1440 minutes.");
  EXPECT_EQ(msg(set_retention(settings.rt, 0, 7, "sync", 9)), "");
  EXPECT_EQ(settings.on_disk().text_retention_days, 0u);
  EXPECT_EQ(settings.on_disk().sensitive_mode, settings::SensitiveMode::kSync);
  EXPECT_TRUE(settings.log->contains("retention: text_days=0 media_days=7 sensitive_mode=sync ttl_min=9"));
}

}  // namespace
}  // namespace kst::desktop::history
