// The Shared files tab and the share links in the real program, driven by WebKitWebDriver under a
// private X server, against the stand-in account server: the tab shows the heading pill and says
// that no paired computer shares yet; this computer's folder is saved and shared; after signing in,
// a link is made from a file, listed, copied through the program and revoked. Screenshots go to the
// build tree's artefacts.

#include <gtest/gtest.h>

#include <iostream>

#include "core/json/write.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/account_server.hpp"
#include "tests/support/prepared_device.hpp"
#include "tests/support/real_app_fixture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the program's own window through one long user story, with each check waiting for the
// page to show a text or an element. start() brings up the account server first, writes its
// address into the settings of a prepared device and then launches the program, so the program
// knows the server from its first moment. The helpers turn ids and texts into small scripts that
// are polled until a deadline. The test's blocks build on each other and must keep their order.
const fs::path kSharedArtefacts = fs::path(KST_ARTEFACT_DIR) / "pages";

// Writes the text as a quoted and escaped JSON string, which is also a JavaScript literal, so
// quotes or backslashes in a path cannot break the script around it.
std::string sf_js(std::string_view s) { return json::write(json::Value(s)); }

// Members are destroyed in reverse order, so the program ends before the server it talks to.
struct SharedFilesPagesAppTest : ::testing::Test {
  std::optional<AccountServer> server;
  std::unique_ptr<RealApp> app;
  TempDir files;

  void TearDown() override {
    // The logs are printed only for a failed test, and app is still null when start() skipped
    // before launching.
    if (app && HasFailure())
      std::cerr << "--- program log ---\n" << app->log_text() << "--- driver ---\n" << app->driver_log();
  }

  // A skip or a fatal failure in here returns from this method only, not from the test that called
  // it.
  void start() {
    if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
    server = AccountServer::start(/*tls=*/false);
    if (!server) GTEST_SKIP() << "python3 missing";
    const std::string base = server->base_url();
    RealAppOptions options{.program = KST_KESTRALON_BIN};
    // Prepares the home the program will run in; a false return comes with its reason in why_not.
    // The address is captured by value, so the callback does not depend on the local string.
    options.prepare = [base](const RealAppHome& home, std::string* why_not) {
      ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", home.keyring_bus);
      *why_not = prepare_synced_device(home.tmp / "shared" / "Kestralon", home.home, home.config_dir, home.data_dir);
      // prepare_synced_device reports by text: empty means it succeeded, anything else is the
      // reason it failed.
      if (!why_not->empty()) return false;
      // Points the settings store at the test's own home, config and data folders instead of those
      // of the user running the tests.
      auto folders =
          platform::make_memory_known_folders({.home = home.home, .config = home.config_dir, .data = home.data_dir});
      auto settings = desktop::settings::SettingsStore::open(*folders);
      // The comma operator stores the reason first and then returns false.
      if (!settings.ok()) return *why_not = settings.error().to_string(), false;
      // Changes the server address alone and leaves the other settings as they were prepared.
      auto changed = (*settings)->change([&](desktop::settings::AppConfig& c) { c.account_server = base; });
      if (!changed.ok()) return *why_not = changed.error().to_string(), false;
      return true;
    };
    std::string why;
    app = RealApp::start(options, &why);
    ASSERT_TRUE(app) << why;
    ASSERT_TRUE(app->wait_script("return getComputedStyle(document.getElementById('running')).display !== 'none'"))
        << app->execute_text("return document.body.innerText");
  }

  // An element hidden by display: none, its own or a parent's, has no client rects, so being in
  // the document is not enough. The script is tried again until the deadline.
  bool shown(const std::string& id, std::chrono::milliseconds deadline = 15s) {
    return app->wait_script(
        "const e = document.getElementById(" + sf_js(id) + "); return !!e && e.getClientRects().length > 0", deadline);
  }
  // The whole text must match exactly, spaces included; a missing element counts as not yet.
  bool text_is(const std::string& id, const std::string& text, std::chrono::milliseconds deadline = 15s) {
    return app->wait_script(
        "const e = document.getElementById(" + sf_js(id) + "); return !!e && e.textContent === " + sf_js(text),
        deadline);
  }
  // Reads once without waiting, so it suits failure messages and texts that an earlier wait has
  // already settled.
  std::string text_of(const std::string& id) {
    return app->execute_text("const e = document.getElementById(" + sf_js(id) + "); return e ? e.textContent : ''");
  }
  // Keys are added to what the field already holds; the manage block relies on this when it types
  // a name in two parts.
  bool type_into(const std::string& id, std::string_view text) {
    const std::string el = app->find("#" + id);
    return !el.empty() && app->send_keys(el, text);
  }
  // A failed screenshot is recorded but does not stop the test.
  void shot(const std::string& name) { EXPECT_TRUE(app->screenshot(kSharedArtefacts / (name + ".png"))) << name; }
};

TEST_F(SharedFilesPagesAppTest, SharedFilesTabAndShareLinks) {
  start();
  // A skip inside start() does not end this body, so it has to be asked for here.
  if (IsSkipped()) return;
  {
    SCOPED_TRACE("browse");
    ASSERT_TRUE(shown("navtab-shared"));
    ASSERT_TRUE(app->open_tab("shared"));
    ASSERT_TRUE(text_is("sharing-pill", "Sharing off"));
    // The longer wait leaves time for the search for other computers to end before the page says
    // there are none.
    EXPECT_TRUE(text_is("shared-message",
                        "No reachable paired computers found. Open Kestralon on another paired computer, then "
                        "refresh devices.",
                        30s))
        << text_of("shared-message");
    EXPECT_EQ(text_of("shared-page"), "No file list loaded.");
    shot("shared-files-browse");
  }
  {
    SCOPED_TRACE("manage");
    fs::create_directories(files / "Projects" / "plans");
    write_file(files / "Projects" / "plans" / "roof.txt", "slate");
    ASSERT_TRUE(app->click_css("#shared-manage"));
    ASSERT_TRUE(shown("shared-admin"));
    // What the folder chooser would answer.
    app->execute("document.getElementById('shared-path').value = " + sf_js((files / "Projects").string()));
    // Typed through the driver, so the field gets real key and input events, unlike the path
    // above, whose value is set by script.
    ASSERT_TRUE(type_into("shared-name", "Project"));
    ASSERT_TRUE(app->click_css("#shared-save"));
    ASSERT_TRUE(text_is("shared-message", "Folder settings saved. Sharing is off; turn it on when ready."))
        << text_of("shared-message");
    // A change not saved yet keeps sharing off.
    ASSERT_TRUE(type_into("shared-name", "s"));
    // The name field now holds an unsaved "s", so this click must be refused.
    ASSERT_TRUE(app->click_css("#shared-owner-toggle"));
    EXPECT_TRUE(text_is("shared-message", "Save your folder settings before turning sharing on."))
        << text_of("shared-message");
    // The refusal has replaced the first save's message, so seeing the same words again proves
    // that this second save went through.
    ASSERT_TRUE(app->click_css("#shared-save"));
    ASSERT_TRUE(text_is("shared-message", "Folder settings saved. Sharing is off; turn it on when ready."));
    // "Project" and the later "s" together: the second save kept the whole name.
    EXPECT_EQ(app->execute_text("return document.getElementById('shared-name').value"), "Projects");
    ASSERT_TRUE(app->click_css("#shared-owner-toggle"));
    ASSERT_TRUE(text_is("shared-message", "Sharing on for paired devices.")) << text_of("shared-message");
    EXPECT_TRUE(text_is("sharing-pill", "Sharing on"));
    EXPECT_TRUE(text_is("shared-owner-toggle", "Turn sharing off"));
    ASSERT_TRUE(app->click_css("#shared-rescan"));
    EXPECT_TRUE(
        text_is("shared-message", "The host's file list was rescanned. Other devices can load the updated list."));
    shot("shared-files-manage");
  }
  {
    SCOPED_TRACE("share links");
    // The account is added while the program is already running, which is early enough because
    // nothing has tried to sign in yet.
    server->add_account("me@example.org", "Right-Pass-1");
    ASSERT_TRUE(app->open_tab("settings"));
    // The account fields sit in a folded section, which has to be opened before they can be typed
    // into.
    ASSERT_TRUE(app->click_css("#sect-account > summary"));
    ASSERT_TRUE(type_into("acct-signin-email", "me@example.org"));
    ASSERT_TRUE(type_into("acct-signin-pass", "Right-Pass-1"));
    ASSERT_TRUE(app->click_css("#acct-signin-btn"));
    ASSERT_TRUE(text_is("acct-status", "Linked as me@example.org", 40s)) << text_of("acct-status");
    ASSERT_TRUE(app->open_tab("files"));
    ASSERT_TRUE(shown("share-card"));
    write_file(files / "report.pdf", std::string(200000, 'r'));
    // The files the picker would hand over.
    const std::string made = app->execute_async_text(
        "const done = arguments[arguments.length - 1];"
        "import('./share_links.js').then((m) => m.shareStagedFiles([" +
        sf_js((files / "report.pdf").string()) + "])).then((n) => done(n), (e) => done(String(e)));");
    // The script answers with the number of links made, or with the error's text if the import or
    // the call failed, which this assertion then prints.
    ASSERT_EQ(made, "1");
    EXPECT_TRUE(app->wait_script("return document.getElementById('share-url').value.includes('/s/?i=')"));
    const std::string url = app->execute_text("return document.getElementById('share-url').value");
    // Measures the part after '#', which a browser does not send to a server. Without a '#', npos
    // + 1 wraps to 0 and the whole address is measured, so the check fails.
    EXPECT_EQ(url.substr(url.find('#') + 1).size(), 43u) << url;
    ASSERT_TRUE(shown("share-links-card"));
    EXPECT_TRUE(app->wait_script("return document.querySelectorAll('#share-links .share-link-row').length === 1"));
    EXPECT_NE(app->execute_text("return document.querySelector('#share-links .share-link-row').textContent")
                  .find("report.pdf"),
              std::string::npos);
    ASSERT_TRUE(app->click_css("#share-copy"));
    EXPECT_TRUE(text_is("status-text", "Copied.")) << text_of("status-text");
    // The clipboard is read from outside the page and polled, because the "Copied." text alone
    // does not prove what was put there.
    EXPECT_TRUE(wait_until([&] { return app->clipboard_text() == url; }, 10s));
    shot("share-links");
    ASSERT_TRUE(app->click_css("#share-revoke"));
    EXPECT_TRUE(text_is("status-text", "Link revoked.")) << text_of("status-text");
    // The revoked link was the only one, so the whole card goes, not just its row.
    EXPECT_TRUE(app->wait_script("return document.getElementById('share-links-card').hidden === true"));
    EXPECT_TRUE(app->wait_script("return document.getElementById('share-result').hidden === true"));
    // Exactly one request: the revocation reached the server, and one click did not send it twice.
    EXPECT_EQ(server->requests_to("/share_revoke").size(), 1u);
  }
}

}  // namespace
}  // namespace kst::test
