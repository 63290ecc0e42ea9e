// The real program driven by WebKitWebDriver under a private X server, the way end-to-end tests
// of the pages will drive it: the driver starts "kestralon --automation", the automation session
// gets the main window's web view, and the test finds, clicks and reads elements of our page.
// It skips only when Xvfb or WebKitWebDriver is not installed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/encoding.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/source_dir.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdriver_client.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct WebDriverFixture : ::testing::Test {
  TempDir tmp;
  std::unique_ptr<XvfbFixture> display;
  std::optional<ChildProcess> driver;
  int port = 0;
  std::string session;
  std::vector<std::string> env;  // the driver's, and so the program's

  void SetUp() override {
    if (!find_program("WebKitWebDriver")) GTEST_SKIP() << "WebKitWebDriver is not installed (webkit2gtk-driver)";
    std::string why;
    display = XvfbFixture::start(&why);
    if (!display) GTEST_SKIP() << "no X server: " << why;
    fs::create_directories(tmp / "run");
    ::chmod((tmp / "run").c_str(), 0700);
    port = webdriver_free_port();
    ASSERT_NE(port, 0);
    EnvChanges home = private_home_env(tmp.path(), display->display());
    home["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    env = environment_with(home);
    driver = ChildProcess::start({{"WebKitWebDriver", "--port=" + std::to_string(port)},
                                  env,
                                  tmp / "driver.out",
                                  tmp / "driver.err",
                                  std::nullopt});
    ASSERT_TRUE(driver);
    ASSERT_TRUE(wait_until([&] { return webdriver_call(port, "GET", "/status").status == 200; }, 20s))
        << read_file(tmp / "driver.err");
    const std::string caps = R"({"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":")" +
                             std::string(KST_KESTRALON_BIN) + R"(","args":["--automation"]}}}})";
    const auto created = webdriver_call(port, "POST", "/session", caps);
    const json::Value* id = created.value ? created.value->find("sessionId") : nullptr;
    ASSERT_TRUE(id && id->if_string()) << created.status << " " << read_file(tmp / "driver.err");
    session = "/session/" + *id->if_string();
  }

  void TearDown() override {
    if (!session.empty()) (void)webdriver_call(port, "DELETE", session);
    if (driver) driver->stop();
  }

  // The element's id once the page has it, or "".
  std::string find(const std::string& css) {
    std::string id;
    wait_until(
        [&] {
          const auto r = webdriver_call(port, "POST", session + "/element",
                                        R"({"using":"css selector","value":")" + css + R"("})");
          if (r.status != 200 || !r.value || !r.value->if_object() || r.value->if_object()->empty()) return false;
          id = webdriver_text(r.value->if_object()->begin()->value);
          return !id.empty();
        },
        30s);
    return id;
  }

  // A script's value as text ("" when it is not a text).
  std::string run_sync(const std::string& script) {
    std::string body = R"({"script":)";
    json::append_string(body, script);
    body += R"(,"args":[]})";
    return webdriver_text(webdriver_call(port, "POST", session + "/execute/sync", body).value);
  }

  // Waits until the script's value is `want`; the last value otherwise.
  std::string wait_for_value(const std::string& script, const std::string& want) {
    std::string last;
    wait_until(
        [&] {
          last = run_sync(script);
          return last == want;
        },
        30s);
    return last;
  }

  std::string app_log() { return read_file(tmp / "data" / "kestralon" / "logs" / "kestralon.log"); }

  std::string run_async(const std::string& script) {
    const auto r =
        webdriver_call(port, "POST", session + "/execute/async", R"({"script":)" + script + R"(,"args":[]})");
    return webdriver_text(r.value);
  }
};

TEST_F(WebDriverFixture, DrivesTheRealAppAndKeepsOtherOriginsOffTheBridge) {
  // The real main page: its header is there and its bridge names the window.
  const std::string header = find("h1 #ver");
  ASSERT_FALSE(header.empty()) << read_file(tmp / "driver.err");
  EXPECT_EQ(run_async(R"JS("arguments[0](kst.label)")JS"), "main");

  // The answer of get_status through the bridge: the version once the dispatcher is wired, the
  // shell's "not found" before.
  const std::string text = run_async(R"JS("const done = arguments[0]; )JS"
                                     R"JS(kst.invoke('get_status', {}).then((s) => done(String(s.app_version)), )JS"
                                     R"JS((e) => done('Error: ' + (typeof e === 'string' ? e : e.message)));")JS");
  EXPECT_TRUE(text == "0.21.56" || text == "Error: Command get_status not found") << text;

  // A page of another origin in the same view: no bridge object, and the handler refuses it.
  ASSERT_EQ(webdriver_call(port, "POST", session + "/url", R"({"url":"data:text/html,<p id=x>other</p>"})").status,
            200);
  ASSERT_FALSE(find("#x").empty());
  EXPECT_EQ(run_async(R"JS("arguments[0](typeof window.kst)")JS"), "undefined");
  EXPECT_EQ(run_async(R"JS("const done = arguments[0]; )JS"
                      R"JS(window.webkit.messageHandlers.kstBridge.postMessage(['get_status', {}]))JS"
                      R"JS(.then((e) => done(e.ok + ' ' + e.value), (e) => done('threw ' + e));")JS"),
            "false Command get_status not allowed");
}

// The issue's real-app checks. Artefacts go to the build tree's "artefacts" folder.
TEST_F(WebDriverFixture, TheMainPageShowsABridgeReplyAndLeavesASnapshot) {
  // The page's own status refresh writes the version get_status answered through the bridge.
  const std::string ver = find("h1 #ver");
  ASSERT_FALSE(ver.empty()) << read_file(tmp / "driver.err");
  EXPECT_EQ(wait_for_value("return document.querySelector('h1 #ver').textContent", "v0.21.56"), "v0.21.56")
      << app_log();
  // A granted built-in and a refused one, from the page.
  EXPECT_EQ(run_async(R"JS("const done = arguments[0]; )JS"
                      R"JS(kst.invoke('plugin:window|title', {}).then(done, (e) => done('Error: ' + e));")JS"),
            "Kestralon");
  EXPECT_EQ(run_async(R"JS("const done = arguments[0]; )JS"
                      R"JS(kst.invoke('plugin:window|set_title', {title: 'x'}).then(() => done('ran'), done);")JS"),
            "Command plugin:window|set_title not allowed");

  const auto shot = webdriver_call(port, "GET", session + "/screenshot");
  ASSERT_EQ(shot.status, 200);
  auto png = base64_decode(webdriver_text(shot.value));
  ASSERT_TRUE(png.ok());
  ASSERT_GT(png->size(), 8u);
  EXPECT_EQ(std::string(png->begin(), png->begin() + 4), "\x89PNG");
  const fs::path artefacts = KST_ARTEFACT_DIR;
  fs::create_directories(artefacts);
  write_file(artefacts / "real-app-main-window.png", std::string(png->begin(), png->end()));
}

// The page moves the shortcut from the default to Ctrl+Alt+K: the new one is grabbed at once.
TEST_F(WebDriverFixture, TheRegisteredHotkeyOpensThePicker) {
  if (!find_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_FALSE(find("h1 #ver").empty()) << read_file(tmp / "driver.err");
  // The set-up registers the hotkey before it opens the main window's page.
  ASSERT_TRUE(
      wait_until([&] { return app_log().find("ui page load: window=main event=Finished") != std::string::npos; }, 30s))
      << app_log();
  EXPECT_EQ(app_log().find("register hotkey"), std::string::npos) << app_log();
  ASSERT_EQ(run_async(R"JS("const done = arguments[0]; )JS"
                      R"JS(kst.invoke('set_hotkey', {enabled: true, accel: 'CmdOrCtrl+Alt+K'}))JS"
                      R"JS(.then(() => done('set'), (e) => done('Error: ' + (e.message || e)));")JS"),
            "set");
  const auto picker_shown = [&] {
    return run_program({"xdotool", "search", "--onlyvisible", "--name", "^Kestralon Clips$"}, env, 10s).exit_code ==
           std::optional<int>(0);
  };
  EXPECT_FALSE(picker_shown());
  EXPECT_TRUE(press_keys_until(env, "ctrl+alt+k", picker_shown)) << app_log();
}

TEST_F(WebDriverFixture, ALinkOpenedByTheDesktopReachesTheRunningApp) {
  for (const char* tool : {"xdg-open", "xdg-mime"})
    if (!find_program(tool)) GTEST_SKIP() << tool << " is not installed (package xdg-utils)";
  // The desktop entry, registered in this test's private data folder.
  const auto install =
      run_program({(source_dir() / "scripts/install-desktop-entry").string(), KST_KESTRALON_BIN}, env, 30s);
  ASSERT_EQ(install.exit_code, std::optional<int>(0)) << install.out << install.err;
  ASSERT_FALSE(find("h1 #ver").empty()) << read_file(tmp / "driver.err");
  run_sync("kst.listen('deep-link-code', (e) => { document.body.dataset.link = JSON.stringify(e.payload); })");
  const auto opened = run_program({"xdg-open", "kestralon://link?code=ABC"}, env, 30s);
  EXPECT_EQ(opened.exit_code, std::optional<int>(0)) << opened.err;
  const std::string want = R"({"code":"ABC","base":null})";
  EXPECT_EQ(wait_for_value("return String(document.body.dataset.link)", want), want) << app_log();
}

}  // namespace
}  // namespace kst::test
