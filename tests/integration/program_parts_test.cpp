// The running program's wiring seen from a page: RealApp starts "kestralon --automation" under a
// private X server for a device that was set up before (a sync folder vault and the key cached in
// a private Secret Service), and the page's bridge reaches the running engine, the settings and
// the clip history that the real clipboard loop fills. Skips only when a tool RealApp drives with
// is not installed.

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/real_app_fixture.hpp"
#include "tests/support/sway_fixture.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;

// The status record's keys in the order the pages read them.
constexpr const char* kStatusKeysInOrder =
    "app_version,device_id,sync_root,vault_exists,key_stored,needs_migration,storage_attention,running,paused,"
    "text_only,sync_pins,delete_everywhere,merge_progressive_selections,auto_update,update_frequency,"
    "update_available,max_clip_mb,history_limit,display_limit,save_dir,auto_save_received,notifications,hotkey,"
    "hotkey_enabled,os,skip_sensitive,sensitive_mode,sensitive_ttl_minutes,sensitive_detection,"
    "sensitive_detection_note,text_retention_days,media_max_age_days,telemetry_enabled,auto_send_reports,"
    "ignore_patterns,autostart,last_sync_ms,sync_ok,peers_connected,other_devices_seen,last_error,last_error_kind,"
    "next_poll_in_ms,filesend_unreachable_since_ms,filesend_failed_attempts,filesend_next_poll_in_ms,"
    "vault_trust_notice,receiving_mode,sync_mode,webdav_url,managed_lan_storage,device_name";

struct ProgramPartsAppFixture : ::testing::Test {
  std::unique_ptr<RealApp> app;

  void SetUp() override {
    if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
    std::string why;
    app = RealApp::start({.program = KST_KESTRALON_BIN}, &why);
    ASSERT_TRUE(app) << why;
    // The page's bridge exists once the main page has loaded.
    ASSERT_TRUE(wait_until([&] { return run("done(typeof kst)") == "object"; }, 30s)) << log_text();
  }

  std::string log_text() const { return app->log_text(); }

  // `body` runs in the page with `done` answering the test.
  std::string run(const std::string& body) { return app->execute_async_text("const done = arguments[0]; " + body); }
  // The command's answer as JSON text, or "Error: <message>".
  std::string invoke(const std::string& command, const std::string& args_json = "{}") {
    return run("kst.invoke('" + command + "', " + args_json +
               ").then((v) => done(JSON.stringify(v)), (e) => done('Error: ' + (typeof e === 'string' ? e : "
               "e.message)));");
  }
};

TEST_F(ProgramPartsAppFixture, APageGetsTheRunningEnginesStatusAndChangesASetting) {
  // The engine starts during the set-up, after the page may already ask.
  std::string status;
  ASSERT_TRUE(wait_until(
      [&] {
        status =
            run("kst.invoke('get_status', {}).then((s) => done(s.running ? Object.keys(s).join(',') : 'stopped'), "
                "(e) => done('Error: ' + JSON.stringify(e)));");
        return status != "stopped";
      },
      30s))
      << log_text();
  EXPECT_EQ(status, kStatusKeysInOrder) << log_text();

  // A settings command answers through the same bridge, and the status shows what it changed.
  EXPECT_EQ(invoke("set_device_name", R"({name: 'Bench Desk'})"), R"("Bench Desk")");
  EXPECT_EQ(run("kst.invoke('get_status', {}).then((s) => done(s.device_name), (e) => done('Error'));"), "Bench Desk");
  // A name the settings refuse comes back as the command's error, not as a success.
  EXPECT_EQ(invoke("set_device_name", R"({name: 7})").rfind("Error: ", 0), 0u);
}

TEST_F(ProgramPartsAppFixture, TextCopiedWithXclipShowsInTheHistoryThePageReads) {
  ASSERT_TRUE(wait_until([&] { return log_text().find("sync loop started, device ") != std::string::npos; }, 30s))
      << log_text();
  ASSERT_TRUE(app->copy_text("wiring check 4711"));
  std::string history;
  EXPECT_TRUE(wait_until(
      [&] {
        history = invoke("get_history");
        return history.find("wiring check 4711") != std::string::npos;
      },
      20s))
      << history << "\n"
      << log_text();
  const auto parsed = json::parse(history);
  ASSERT_TRUE(parsed.ok()) << history;
  ASSERT_NE(parsed->if_array(), nullptr);
  ASSERT_FALSE(parsed->if_array()->empty());
  const json::Value& newest = parsed->if_array()->front();
  EXPECT_EQ(*newest.find("mime")->if_string(), "text/plain");
  EXPECT_EQ(*newest.find("preview")->if_string(), "wiring check 4711");
}

// Under a compositor with data-control the program takes the Wayland clipboard, and a copy made
// by a Wayland client reaches the history with no window focused.
TEST(ProgramPartsWayland, TextCopiedWithWlCopyShowsInTheHistory) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  if (!SwayFixture::installed() || !find_program("wl-copy"))
    GTEST_SKIP() << "sway or wl-clipboard is not installed (scripts/setup-deps installs both)";
  std::string why;
  auto sway = SwayFixture::start(&why);
  ASSERT_TRUE(sway) << why;
  auto app = RealApp::start({.program = KST_KESTRALON_BIN, .wayland_display = sway->socket()}, &why);
  ASSERT_TRUE(app) << why;
  ASSERT_TRUE(wait_until([&] { return app->log_text().find("sync loop started, device ") != std::string::npos; }, 30s))
      << app->log_text();
  EXPECT_NE(app->log_text().find("clipboard: Wayland clipboard (wlr-data-control) on display " + sway->socket()),
            std::string::npos)
      << app->log_text();
  auto copy =
      ChildProcess::start({{"wl-copy", "--foreground", "--type", "text/plain;charset=utf-8", "wayland wiring 0815"},
                           sway->env(),
                           {},
                           {},
                           {}});
  ASSERT_TRUE(copy);
  std::string history;
  EXPECT_TRUE(wait_until(
      [&] {
        history = app->execute_async_text(
            "const done = arguments[0]; kst.invoke('get_history', {}).then((v) => done(JSON.stringify(v)), (e) => "
            "done('Error'));");
        return history.find("wayland wiring 0815") != std::string::npos;
      },
      20s))
      << history << "\n"
      << app->log_text();
}

}  // namespace
}  // namespace kst::test
