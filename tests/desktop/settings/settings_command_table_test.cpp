#include "desktop/settings/settings_command_table.hpp"

#include <gtest/gtest.h>

#include "desktop/settings/app_config.hpp"
#include "desktop/settings/status_command.hpp"
#include "tests/desktop/settings/settings_fixture.hpp"

namespace kst::desktop::settings {
namespace {

using commands::CommandReply;
using test_support::SettingsFixture;

// Each command as the pages call it: its keys, its answer, and what it stored.
TEST(SettingsCommandTable, CallsByKeyReachTheBodies) {
  struct Case {
    const char* name;
    const char* args;
    CommandReply::Kind kind;
    const char* answer;  // the reply's JSON; nullptr: not compared
    std::function<bool(const AppConfig&)> stored;
  };
  const Case kCases[] = {
      {"set_paused", R"({"paused":true})", CommandReply::Kind::kResult, "null",
       [](const AppConfig& c) { return c.paused; }},
      {"set_text_only", R"({"textOnly":true})", CommandReply::Kind::kResult, "null",
       [](const AppConfig& c) { return c.text_only; }},
      {"set_text_only", R"({"text_only":true})", CommandReply::Kind::kText,
       R"("invalid args `textOnly` for command `set_text_only`: command set_text_only missing required key )"
       R"(textOnly")",
       [](const AppConfig& c) { return !c.text_only; }},
      {"set_delete_everywhere", R"({"enabled":false})", CommandReply::Kind::kResult, "null",
       [](const AppConfig& c) { return !c.delete_everywhere; }},
      {"set_merge_progressive_selections", R"({"enabled":true})", CommandReply::Kind::kResult, "null",
       [](const AppConfig& c) { return c.merge_progressive_selections; }},
      {"set_notifications", R"({"enabled":1})", CommandReply::Kind::kText, nullptr,
       [](const AppConfig& c) { return c.notifications; }},
      {"set_skip_sensitive", R"({"enabled":false})", CommandReply::Kind::kResult, "null",
       [](const AppConfig& c) { return c.sensitive_mode == SensitiveMode::kSync; }},
      {"set_ignore_patterns", R"({"patterns":[" a+ "]})", CommandReply::Kind::kResult, "null",
       [](const AppConfig& c) { return c.ignore_patterns == std::vector<std::string>{"a+"}; }},
      {"set_hotkey", R"({"enabled":false,"accel":"Ctrl+Alt+K"})", CommandReply::Kind::kResult, "null",
       [](const AppConfig& c) { return c.hotkey == "Ctrl+Alt+K" && !c.hotkey_enabled; }},
      {"set_auto_update", R"({"enabled":true})", CommandReply::Kind::kResult, "null",
       [](const AppConfig& c) { return c.auto_update; }},
      {"set_update_frequency", R"({"frequency":"Hourly"})", CommandReply::Kind::kError,
       R"({"context":"set_update_frequency","detail":"","kind":"validation",)"
       R"("message":"Unknown update frequency: Hourly","pairing":null,"retryable":false})",
       [](const AppConfig& c) { return c.update_frequency == "hourly"; }},
      {"set_download_dir", R"({"path":"/srv/in"})", CommandReply::Kind::kResult, "null",
       [](const AppConfig& c) { return c.save_dir == std::filesystem::path("/srv/in"); }},
      {"set_download_dir", R"({"path":5})", CommandReply::Kind::kText, nullptr,
       [](const AppConfig& c) { return !c.save_dir; }},
      {"set_download_dir", R"({})", CommandReply::Kind::kResult, "null",
       [](const AppConfig& c) { return !c.save_dir; }},
      {"set_device_name", R"({"name":" Desk "})", CommandReply::Kind::kResult, R"("Desk")",
       [](const AppConfig& c) { return c.device_name == "Desk"; }},
      // The checks answer under the media-retention context, the save under the command's own.
      {"set_media_bounds", R"({"budgetMb":199,"maxAgeDays":0})", CommandReply::Kind::kError,
       R"({"context":"set_media_retention","detail":"","kind":"validation",)"
       R"("message":"Media budget must be 200-1000000 MB.","pairing":null,"retryable":false})",
       [](const AppConfig& c) { return c.media_budget_bytes == 2147483648u; }},
      {"set_media_bounds", R"({"budgetMb":200,"maxAgeDays":9})", CommandReply::Kind::kResult, "null",
       [](const AppConfig& c) { return c.media_budget_bytes == 210763776u && c.media_max_age_days == 9; }},
  };
  for (const Case& c : kCases) {
    SettingsFixture f;
    const CommandReply r = f.call(c.name, c.args);
    EXPECT_EQ(r.kind, c.kind) << c.name << " " << c.args << ": " << r.json;
    if (c.answer) {
      EXPECT_EQ(r.json, c.answer) << c.name << " " << c.args;
    }
    EXPECT_TRUE(c.stored(f.store->copy())) << c.name << " " << c.args;
    // Only error records are logged and listed.
    EXPECT_EQ(f.problems.size(), c.kind == CommandReply::Kind::kError ? 1u : 0u) << c.name;
  }
}

TEST(SettingsCommandTable, GetStatusAnswersTheRecordWithAutostart) {
  SettingsFixture f;
  f.autostart.enabled = true;
  const CommandReply r = f.call("get_status", R"({"stray":1})");
  ASSERT_EQ(r.kind, CommandReply::Kind::kResult) << r.json;
  EXPECT_EQ(r.json.rfind(R"({"app_version":"0.21.56","device_id":"d1",)", 0), 0u) << r.json;
  EXPECT_NE(r.json.find(R"("autostart":true,)"), std::string::npos);
  EXPECT_EQ(f.commands.size(), 15u);
}

}  // namespace
}  // namespace kst::desktop::settings
