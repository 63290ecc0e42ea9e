// The running program's wiring seen from a page: RealApp starts "kestralon --automation" under a
// private X server for a device that was set up before (a sync folder vault and the key cached in
// a private Secret Service), and the page's bridge reaches the running engine, the settings and
// the clip history that the real clipboard loop fills. Skips only when a tool RealApp drives with
// is not installed.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/json/parse.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/command_list.hpp"
#include "tests/support/real_app_fixture.hpp"
#include "tests/support/source_dir.hpp"
#include "tests/support/sway_fixture.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;

// The status record's keys in the order the pages read them.
constexpr const char* kStatusKeysInOrder =
    "app_version,device_id,sync_root,vault_exists,key_stored,needs_migration,storage_attention,running,paused,"
    "text_only,sync_pins,delete_everywhere,merge_progressive_selections,auto_update,update_frequency,"
    "update_available,update_server,account_server,report_server,telemetry_server,last_update_check_ms,max_clip_mb,"
    "history_limit,display_limit,save_dir,"
    "auto_save_received,notifications,hotkey,hotkey_enabled,os,skip_sensitive,sensitive_mode,sensitive_ttl_minutes,"
    "sensitive_detection,"
    "sensitive_detection_note,text_retention_days,media_max_age_days,telemetry_enabled,auto_send_reports,"
    "ignore_patterns,autostart,last_sync_ms,sync_ok,peers_connected,other_devices_seen,last_error,last_error_kind,"
    "next_poll_in_ms,filesend_unreachable_since_ms,filesend_failed_attempts,filesend_next_poll_in_ms,"
    "vault_trust_notice,receiving_mode,sync_mode,webdav_url,managed_lan_storage,device_name";

struct ProgramPartsAppFixture : ::testing::Test {
  std::unique_ptr<RealApp> app;

  void SetUp() override { start({.program = KST_KESTRALON_BIN}); }
  void start(const RealAppOptions& options) {
    if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
    std::string why;
    app = RealApp::start(options, &why);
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

// Each line of the text, without its line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The names the pages README lists as registered but called by no page, each with its reason.
std::set<std::string> readme_unreached(const std::filesystem::path& readme) {
  std::ifstream in(readme);
  std::set<std::string> out;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) inside = line == "## Commands no page calls";
    if (!inside || line.rfind("- `", 0) != 0) continue;
    const auto end = line.find('`', 3);
    if (end != std::string::npos && line.find(": ", end) == end + 1) out.insert(line.substr(3, end - 3));
  }
  return out;
}

// The words of the first log line that starts with `marker`, once the program has written it.
std::vector<std::string> logged_words(const std::string& log, const std::string& marker) {
  std::vector<std::string> out;
  const auto at = log.find(marker);
  if (at == std::string::npos) return out;
  const auto from = at + marker.size();
  std::istringstream words(log.substr(from, log.find('\n', from) - from));
  for (std::string w; words >> w;) out.push_back(w);
  return out;
}

// The running program registers exactly the listed commands, each with its listed kind: a
// feature that drops, adds or moves a command to the other thread fails here.
TEST_F(ProgramPartsAppFixture, TheRegistryHoldsEveryListedCommandWithItsKind) {
  const std::string tasks_marker = "automation: commands run as tasks:";
  std::string log;
  ASSERT_TRUE(wait_until([&] { return (log = log_text()).find(tasks_marker) != std::string::npos; }, 30s)) << log;
  CommandKinds registered;
  for (const auto& name : logged_words(log, "automation: commands registered:"))
    registered.emplace(name, desktop::commands::CommandDispatch::kSync);
  for (const auto& name : logged_words(log, tasks_marker)) {
    ASSERT_TRUE(registered.contains(name)) << name << " runs as a task but is not registered";
    registered[name] = desktop::commands::CommandDispatch::kAsync;
  }
  const auto list = command_list();
  ASSERT_TRUE(list.ok()) << list.error().message();
  EXPECT_EQ(command_list_departures(*list, registered), std::vector<std::string>{});
}

// Every command the pages call is one this program's registry answers, and every registered
// command that no page calls is listed, with why, in the pages README.
TEST_F(ProgramPartsAppFixture, ThePagesCallOnlyRegisteredCommandsAndTheRestAreAccountedFor) {
  const auto node = find_program("node");
  if (!node) GTEST_SKIP() << "node is not installed";
  const std::string marker = "automation: commands registered:";
  std::string log;
  ASSERT_TRUE(wait_until([&] { return (log = log_text()).find(marker) != std::string::npos; }, 30s)) << log;
  std::set<std::string> registered;
  {
    const auto at = log.find(marker) + marker.size();
    std::istringstream names(log.substr(at, log.find('\n', at) - at));
    for (std::string n; names >> n;) registered.insert(n);
  }
  ASSERT_GT(registered.size(), 100u) << log;

  const std::filesystem::path root = source_dir();
  const auto pages =
      run_command(shell_quote(node->string()) + " " +
                  shell_quote((root / "tests/desktop/ui/pages/page_command_names.mjs").string()) + " --lines");
  ASSERT_EQ(pages.exit_code, 0) << pages.out;
  std::set<std::string> called;
  for (const auto& line : lines_of(pages.out)) {
    EXPECT_NE(line.rfind("hidden: ", 0), 0u) << "a call the check cannot read: " << line;
    called.insert(line);
  }
  ASSERT_GT(called.size(), 100u) << pages.out;
  for (const auto& name : called) EXPECT_TRUE(registered.contains(name)) << name << " is called but not registered";

  const auto listed = readme_unreached(root / "desktop/ui/pages/README.md");
  for (const auto& name : registered) {
    if (!called.contains(name)) {
      EXPECT_TRUE(listed.contains(name)) << name << " is registered, called by no page and not in the README's list";
    }
  }
  for (const auto& name : listed) {
    EXPECT_TRUE(registered.contains(name) && !called.contains(name))
        << name << " is in the README's list but "
        << (registered.contains(name) ? "a page calls it" : "not registered");
  }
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

// Settings naming a sync method this version does not know: the launch's start refuses them with
// its sentence, once (no retry meets the same settings again), and choosing the method again in
// the window starts the engine.
struct ProgramPartsUnknownMethod : ProgramPartsAppFixture {
  void SetUp() override {
    start({.program = KST_KESTRALON_BIN,
           .prepare = real_app_prepared_with([](desktop::settings::AppConfig& c) { c.sync_mode = "cloud"; })});
  }
};

TEST_F(ProgramPartsUnknownMethod, IsRefusedOnceAndChoosingTheMethodAgainStartsTheEngine) {
  const std::string refusal = "storage not ready: unknown sync method 'cloud'";
  const auto times_logged = [&](const std::string& text) {
    std::size_t n = 0;
    const std::string all = log_text();
    for (std::size_t at = 0; (at = all.find(text, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  ASSERT_TRUE(
      wait_until([&] { return times_logged("error: engine start: The settings name a sync method") == 1; }, 30s))
      << log_text();
  // The first retry on a back-off would come 1 s after the launch's start: it does not.
  EXPECT_FALSE(wait_until([&] { return times_logged(refusal) > 1; }, 2500ms)) << log_text();
  EXPECT_EQ(invoke("set_sync_mode", R"({mode: 'folder'})"), "null") << log_text();
  ASSERT_TRUE(wait_until([&] { return times_logged("sync method switched to folder") == 1; }, 30s)) << log_text();
  EXPECT_EQ(run("kst.invoke('get_status', {}).then((s) => done(String(s.running)), (e) => done('Error'));"), "true");
  EXPECT_EQ(times_logged(refusal), 1u) << log_text();
  EXPECT_EQ(times_logged("engine start retry"), 0u) << log_text();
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
