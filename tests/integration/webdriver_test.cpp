// The real program on a fresh device, driven through RealApp (WebKitWebDriver under a private X
// server): the harness starts "kestralon --automation" and points the driver at it, the
// automation session gets the main window's web view, and the test finds, clicks and reads
// elements of our page. It skips only when a tool RealApp drives with is not installed.

#include <gtest/gtest.h>

#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/real_app_fixture.hpp"
#include "tests/support/source_dir.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdav_servers.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct WebDriverFixture : ::testing::Test {
  std::unique_ptr<RealApp> app;

  void SetUp() override {
    if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
    std::string why;
    // A fresh device: the program opens on its set-up pane.
    app = RealApp::start({.program = KST_KESTRALON_BIN, .prepared_device = false}, &why);
    ASSERT_TRUE(app) << why;
  }

  const std::vector<std::string>& env() const { return app->env(); }
  std::string app_log() const { return app->log_text(); }
  // The element's id once the page has it, or "".
  std::string find(const std::string& css) { return app->find(css, 30s); }
  std::string run_sync(const std::string& script) { return app->execute_text(script); }
  std::string run_async(const std::string& script) { return app->execute_async_text(script); }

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
};

TEST_F(WebDriverFixture, DrivesTheRealAppAndKeepsOtherOriginsOffTheBridge) {
  // The real main page: its header is there and its bridge names the window.
  const std::string header = find("h1 #ver");
  ASSERT_FALSE(header.empty()) << app->driver_log();
  EXPECT_EQ(run_async("arguments[0](kst.label)"), "main");

  // The answer of get_status through the bridge: the version once the dispatcher is wired, the
  // shell's "not found" before.
  const std::string text = run_async(
      "const done = arguments[0]; "
      "kst.invoke('get_status', {}).then((s) => done(String(s.app_version)), "
      "(e) => done('Error: ' + (typeof e === 'string' ? e : e.message)));");
  EXPECT_TRUE(text == "0.21.56" || text == "Error: Command get_status not found") << text;

  // A page of another origin in the same view: no bridge object, and the handler refuses it.
  ASSERT_TRUE(app->go("data:text/html,<p id=x>other</p>"));
  ASSERT_FALSE(find("#x").empty());
  EXPECT_EQ(run_async("arguments[0](typeof window.kst)"), "undefined");
  EXPECT_EQ(run_async("const done = arguments[0]; "
                      "window.webkit.messageHandlers.kstBridge.postMessage(JSON.stringify(['get_status', {}]))"
                      ".then((t) => done(JSON.parse(t).join(' ')), (e) => done('threw ' + e));"),
            "false Command get_status not allowed by ACL");
}

// The issue's real-app checks. Artefacts go to the build tree's "artefacts" folder.
TEST_F(WebDriverFixture, TheMainPageShowsABridgeReplyAndLeavesASnapshot) {
  // The page's own status refresh writes the version get_status answered through the bridge.
  const std::string ver = find("h1 #ver");
  ASSERT_FALSE(ver.empty()) << app->driver_log();
  EXPECT_EQ(wait_for_value("return document.querySelector('h1 #ver').textContent", "v0.21.56"), "v0.21.56")
      << app_log();
  // A granted built-in and a refused one, from the page.
  EXPECT_EQ(run_async("const done = arguments[0]; "
                      "kst.invoke('plugin:window|title', {}).then(done, (e) => done('Error: ' + e));"),
            "Kestralon");
  EXPECT_EQ(run_async("const done = arguments[0]; "
                      "kst.invoke('plugin:window|set_title', {title: 'x'}).then(() => done('ran'), done);"),
            "Command plugin:window|set_title not allowed");

  const fs::path shot = fs::path(KST_ARTEFACT_DIR) / "real-app-main-window.png";
  ASSERT_TRUE(app->screenshot(shot));
  const std::string png = read_file(shot);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 4), "\x89PNG");
}

// The page moves the shortcut from the default to Ctrl+Alt+K: the new one is grabbed at once.
TEST_F(WebDriverFixture, TheRegisteredHotkeyOpensThePicker) {
  if (!find_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_FALSE(find("h1 #ver").empty()) << app->driver_log();
  // The set-up registers the hotkey before it opens the main window's page.
  ASSERT_TRUE(
      wait_until([&] { return app_log().find("ui page load: window=main event=Finished") != std::string::npos; }, 30s))
      << app_log();
  EXPECT_EQ(app_log().find("register hotkey"), std::string::npos) << app_log();
  ASSERT_EQ(run_async("const done = arguments[0]; "
                      "kst.invoke('set_hotkey', {enabled: true, accel: 'CmdOrCtrl+Alt+K'})"
                      ".then(() => done('set'), (e) => done('Error: ' + (e.message || e)));"),
            "set");
  const auto picker_shown = [&] {
    return run_program({"xdotool", "search", "--onlyvisible", "--name", "^Kestralon Clips$"}, env(), 10s).exit_code ==
           std::optional<int>(0);
  };
  EXPECT_FALSE(picker_shown());
  EXPECT_TRUE(app->press_keys_until("ctrl+alt+k", picker_shown)) << app_log();
}

// The set-up's WebDAV form against a real server whose Kestralon folder is not there yet: the test
// says the folder is not there yet and that the switch makes it; a switch the server refuses (a
// wrong password) saves neither the method nor the address and says so in the switch's own
// sentence; with the right password the folder is made with its collections and WebDAV is saved,
// the password kept out of config.json.
TEST_F(WebDriverFixture, TheSetUpWebDavFormMakesAMissingFolderAndAFailedSwitchChangesNothing) {
  std::string why;
  auto dav = DavServer::start(DavServerKind::kApache, &why);
  if (!dav) GTEST_SKIP() << why;
  ASSERT_TRUE(app->wait_script("return !document.getElementById('setup-choice').hidden", 30s));
  ASSERT_TRUE(app->click_css("#setup-start-new"));
  ASSERT_TRUE(app->click_css("#setup-use-cloud"));
  ASSERT_TRUE(app->click_css("#dav-details > summary"));
  const std::string url = dav->dav_url() + "/Kestralon";
  ASSERT_TRUE(app->send_keys(app->find("#dav-url"), url));
  ASSERT_TRUE(app->send_keys(app->find("#dav-user"), dav->user()));
  ASSERT_TRUE(app->send_keys(app->find("#dav-pass"), dav->password()));
  // The test lists a folder that is not there yet: the server answered, and the switch makes it.
  ASSERT_TRUE(app->click_css("#dav-test"));
  EXPECT_TRUE(app->wait_script(
      "return document.getElementById('dav-out').textContent === 'Connected. The server answered; this folder is "
      "not there yet, and \"Use WebDAV\" creates it.'",
      20s))
      << run_sync("return document.getElementById('dav-out').textContent");
  ASSERT_TRUE(app->wait_script("return !document.getElementById('dav-save').disabled"));
  ASSERT_TRUE(app->execute("document.getElementById('dav-pass').value = ''"));
  ASSERT_TRUE(app->send_keys(app->find("#dav-pass"), "not-the-password"));
  ASSERT_TRUE(app->click_css("#dav-save"));
  const std::string told =
      "return document.body.innerText.includes('Could not reach the new sync backend; nothing was changed.')";
  EXPECT_TRUE(app->wait_script(told, 20s)) << app->execute_text("return document.body.innerText");
  EXPECT_EQ(run_sync("return document.body.innerText.includes('io error')"), "false")
      << app->execute_text("return document.body.innerText");
  const fs::path config = app->config_dir() / "config.json";
  const auto saved = [&] { return fs::exists(config) ? read_file(config) : std::string(); };
  EXPECT_EQ(saved().find("\"sync_mode\": \"webdav\""), std::string::npos) << saved();
  EXPECT_EQ(saved().find(url), std::string::npos) << saved();
  EXPECT_FALSE(fs::exists(dav->data_root() / "Kestralon"));

  ASSERT_TRUE(app->execute("document.getElementById('dav-pass').value = ''"));
  ASSERT_TRUE(app->send_keys(app->find("#dav-pass"), dav->password()));
  ASSERT_TRUE(app->click_css("#dav-save"));
  ASSERT_TRUE(wait_until([&] { return saved().find(url) != std::string::npos; }, 20s))
      << saved() << app->execute_text("return document.body.innerText");
  EXPECT_NE(saved().find("\"sync_mode\": \"webdav\""), std::string::npos) << saved();
  EXPECT_EQ(saved().find(dav->password()), std::string::npos);
  for (const char* collection : {"clips", "vv"})
    EXPECT_TRUE(fs::is_directory(dav->data_root() / "Kestralon" / collection)) << collection;
  EXPECT_TRUE(app->wait_script("return document.getElementById('dav-pass').value === ''"));
  EXPECT_EQ(run_sync("return document.getElementById('dav-out').textContent"), "") << "no answer from before stays";
}

TEST_F(WebDriverFixture, ALinkOpenedByTheDesktopReachesTheRunningApp) {
  for (const char* tool : {"xdg-open", "xdg-mime"})
    if (!find_program(tool)) GTEST_SKIP() << tool << " is not installed (package xdg-utils)";
  // The desktop entry, registered in this test's private data folder.
  const auto install =
      run_program({(source_dir() / "scripts/install-desktop-entry").string(), KST_KESTRALON_BIN}, env(), 30s);
  ASSERT_EQ(install.exit_code, std::optional<int>(0)) << install.out << install.err;
  ASSERT_FALSE(find("h1 #ver").empty()) << app->driver_log();
  run_sync("kst.listen('deep-link-code', (e) => { document.body.dataset.link = JSON.stringify(e.payload); })");
  const auto opened = run_program({"xdg-open", "kestralon://link?code=ABC"}, env(), 30s);
  EXPECT_EQ(opened.exit_code, std::optional<int>(0)) << opened.err;
  const std::string want = R"({"code":"ABC","base":null})";
  EXPECT_EQ(wait_for_value("return String(document.body.dataset.link)", want), want) << app_log();
}

// An idle main window on a running device: each refresh the program's watch runs when it sees a
// change (here told of one with nothing changed) reads again and leaves the document as it was,
// since a change costs the web process a style pass and a rendering update.
TEST(WebDriverIdle, AnIdleWindowsRefreshesLeaveTheDocumentAsItWas) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  std::string why;
  auto app = RealApp::start({.program = KST_KESTRALON_BIN}, &why);
  ASSERT_TRUE(app) << why;
  ASSERT_TRUE(
      app->wait_script("return !!document.querySelector('#running') && "
                       "getComputedStyle(document.querySelector('#running')).display !== 'none'",
                       60s))
      << app->log_text();
  // The first refreshes after the load still fill the page in: once the status has been read
  // twice, the watches are told of a change each second and the document is watched.
  ASSERT_TRUE(app->execute(R"(
      window.idle = { calls: {}, changes: [], watching: false, refreshes: 0 };
      const h = window.webkit.messageHandlers.kstBridge;
      const post = h.postMessage.bind(h);
      h.postMessage = (text) => {
        const m = JSON.parse(text);
        const names = m[0] === 'kst:batch' ? m[1].map((c) => c[0]) : [m[0]];
        if (names.includes('get_status') && ++window.idle.refreshes === 2) window.idle.watching = true;
        if (window.idle.watching) for (const n of names) window.idle.calls[n] = (window.idle.calls[n] || 0) + 1;
        return post(text);
      };
      new MutationObserver((records) => {
        if (!window.idle.watching) return;
        for (const r of records) {
          const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
          window.idle.changes.push((el && (el.id || el.className || el.nodeName)) + ' ' + (r.attributeName || r.type));
        }
      }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      setInterval(() => {
        for (const watch of ['status', 'clip-files', 'transfers', 'web'])
          kst.__deliver('page-watch-changed', { watch });
      }, 1000);
      return true;)"));
  const bool ticked = app->wait_script(
      "const c = window.idle.calls; return ['get_clipboard_files', 'get_status', 'transfers_search', "
      "'web_status'].every((n) => (c[n] || 0) >= 2)",
      30s);
  const std::string seen = app->execute_text("return JSON.stringify(window.idle)");
  ASSERT_TRUE(ticked) << seen;
  EXPECT_EQ(app->execute_text("return JSON.stringify(window.idle.changes)"), "[]") << seen;
}

}  // namespace
}  // namespace kst::test
