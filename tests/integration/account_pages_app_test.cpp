// The internet account and the contacts in the real program against the stand-in account server,
// driven by WebKitWebDriver under a private X server: sign up, verify the e-mailed code, the
// device linked in the background, then the contacts panel answers a request, adds a contact and
// unblocks a sender; unlinking brings the choice back. Screenshots go to the build tree's artefacts.

#include <gtest/gtest.h>

#include <iostream>

#include "core/json/write.hpp"
#include "tests/support/account_server.hpp"
#include "tests/support/real_app_fixture.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kAccountArtefacts = fs::path(KST_ARTEFACT_DIR) / "pages";
// The verification task signs in every few seconds; a loaded machine gets room.
constexpr auto kLinkDeadline = 40s;

std::string js_text(std::string_view s) { return json::write(json::Value(s)); }

struct AccountPagesAppTest : ::testing::Test {
  std::optional<AccountServer> server;
  std::unique_ptr<RealApp> app;

  void TearDown() override {
    if (app && HasFailure())
      std::cerr << "--- program log ---\n" << app->log_text() << "--- driver ---\n" << app->driver_log();
  }

  // A set-up device whose settings name the stand-in as the account server.
  void start() {
    if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
    server = AccountServer::start(/*tls=*/false);
    if (!server) GTEST_SKIP() << "python3 missing";
    const std::string base = server->base_url();
    std::string why;
    RealAppOptions options{.program = KST_KESTRALON_BIN};
    options.prepare = real_app_prepared_with([base](desktop::settings::AppConfig& c) { c.account_server = base; });
    app = RealApp::start(options, &why);
    ASSERT_TRUE(app) << why;
    ASSERT_TRUE(app->wait_script("return getComputedStyle(document.getElementById('running')).display !== 'none'"))
        << app->execute_text("return document.body.innerText");
  }

  bool shown(const std::string& id) {
    return app->wait_script("const e = document.getElementById(" + js_text(id) +
                            "); return !!e && e.getClientRects().length > 0");
  }
  bool text_is(const std::string& id, const std::string& text, std::chrono::milliseconds deadline = 15s) {
    return app->wait_script(
        "const e = document.getElementById(" + js_text(id) + "); return !!e && e.textContent === " + js_text(text),
        deadline);
  }
  std::string text_of(const std::string& id) {
    return app->execute_text("const e = document.getElementById(" + js_text(id) + "); return e ? e.textContent : ''");
  }
  bool type_into(const std::string& id, std::string_view text) {
    const std::string el = app->find("#" + id);
    return !el.empty() && app->send_keys(el, text);
  }
  void shot(const std::string& name) { EXPECT_TRUE(app->screenshot(kAccountArtefacts / (name + ".png"))) << name; }
};

TEST_F(AccountPagesAppTest, SignUpVerifyLinkThenContactsThenUnlink) {
  start();
  if (IsSkipped()) return;
  ASSERT_TRUE(app->open_tab("settings"));
  ASSERT_TRUE(app->click_css("#sect-account > summary"));
  ASSERT_TRUE(shown("acct-choice"));
  EXPECT_EQ(text_of("acct-status").rfind("This device is not linked", 0), 0u) << text_of("acct-status");
  shot("account-choice");

  {
    SCOPED_TRACE("sign up and verify");
    // Missing input is said in the card, and nothing is sent.
    ASSERT_TRUE(app->click_css("#acct-create-btn"));
    EXPECT_TRUE(text_is("acct-create-out", "Enter an email address."));
    ASSERT_TRUE(type_into("acct-create-email", "  me@example.org "));
    ASSERT_TRUE(type_into("acct-create-pass", "Correct-Horse-9!"));
    ASSERT_TRUE(app->click_css("#acct-create-btn"));
    ASSERT_TRUE(text_is("acct-pending-row", "Check your email to verify me@example.org."))
        << text_of("acct-create-out") << " | " << text_of("status-text");
    EXPECT_EQ(server->requests_to("/register").at(0).body,
              R"({"email":"me@example.org","password":"Correct-Horse-9!"})");
    EXPECT_EQ(app->execute_text("return document.getElementById('acct-create-pass').value"), "");
    shot("account-waiting");

    // Five digits are refused in the page; two groups of three are sent as typed.
    ASSERT_TRUE(type_into("acct-verify-code", "24681"));
    ASSERT_TRUE(app->click_css("#acct-code-verify"));
    EXPECT_TRUE(text_is("acct-code-out", "Enter the 6 digits from the email."));
    EXPECT_TRUE(server->requests_to("/verify_code").empty());
    app->execute("document.getElementById('acct-verify-code').value = ''");
    ASSERT_TRUE(type_into("acct-verify-code", "246 810"));
    ASSERT_TRUE(app->click_css("#acct-code-verify"));
    EXPECT_TRUE(text_is("acct-code-out", "Verified. Linking this device..."));
    // The task links the device and says so with an event: the open page flips to the linked view.
    ASSERT_TRUE(text_is("acct-status", "Linked as me@example.org", kLinkDeadline)) << text_of("acct-status");
    ASSERT_TRUE(shown("acct-unlink-row"));
    EXPECT_TRUE(shown("acct-fp-row"));
    EXPECT_EQ(text_of("acct-fp").size(), 19u) << text_of("acct-fp");
    shot("account-linked");
  }

  {
    SCOPED_TRACE("contacts");
    server->add_account("friend@example.org", "Right-Pass-1");
    server->add_account("pal@example.org", "Right-Pass-1");
    server->add_request("friend@example.org", "me@example.org");
    ASSERT_TRUE(app->open_tab("files"));
    // The contacts wait in the collapsed "Contacts and receiving" block.
    ASSERT_TRUE(app->click_css("#filesend-secondary > summary"));
    ASSERT_TRUE(shown("contacts-panel"));
    const std::string accept = "#contact-requests button[aria-label='Accept request from friend@example.org']";
    ASSERT_FALSE(app->find(accept).empty()) << text_of("contact-status");
    shot("contacts-request");
    ASSERT_TRUE(app->click_css(accept));
    EXPECT_TRUE(text_is("contact-status", "Accepted friend@example.org."));
    EXPECT_TRUE(app->wait_script(
        "return document.getElementById('contact-accepted').textContent.includes('friend@example.org')"));
    EXPECT_TRUE(app->wait_script("return document.getElementById('contact-requests').children.length === 0"));

    // An address nobody has is offered the invitation; one with an account gets the request.
    ASSERT_TRUE(type_into("contact-email", "nobody@example.org"));
    ASSERT_TRUE(app->click_css("#contact-request"));
    ASSERT_TRUE(shown("contact-notfound"));
    EXPECT_EQ(text_of("contact-notfound-msg").rfind("nobody@example.org isn't reachable yet.", 0), 0u);
    app->execute("document.getElementById('contact-email').value = ''");
    ASSERT_TRUE(type_into("contact-email", "pal@example.org"));
    ASSERT_TRUE(app->click_css("#contact-request"));
    EXPECT_TRUE(text_is("contact-status",
                        "pal@example.org is on Kestralon but hasn't linked a device yet. Ask them to open the app, "
                        "Settings > Internet account, and link it - then sending will work."));
    EXPECT_TRUE(
        app->wait_script("const w = document.getElementById('contacts-pending-out-wrap');"
                         " return !w.hidden && w.textContent.includes('pal@example.org')"));

    // A sender blocked from a declined offer is listed until unblocked.
    const auto blocked = app->execute_async(
        "const done = arguments[arguments.length - 1];"
        "kst.invoke('contacts_block', {accountId: 'acct-77'}).then(() => done('ok'), (e) => done(JSON.stringify(e)));");
    ASSERT_TRUE(blocked && blocked->if_string() && *blocked->if_string() == "ok");
    ASSERT_TRUE(app->wait_script("return document.getElementById('contacts-blocked').textContent.includes('acct-77')"));
    EXPECT_TRUE(shown("contacts-blocked-hint"));
    shot("contacts-lists");
    ASSERT_TRUE(app->click_css("#contacts-blocked button[aria-label='Unblock acct-77']"));
    EXPECT_TRUE(app->wait_script("return document.getElementById('contacts-blocked').children.length === 0"));
  }

  {
    SCOPED_TRACE("unlink");
    ASSERT_TRUE(app->open_tab("settings"));
    ASSERT_TRUE(app->click_css("#sect-account > summary"));
    ASSERT_TRUE(app->click_css("#acct-unlink"));
    ASSERT_TRUE(text_is("confirm-title", "Unlink this device?"));
    ASSERT_TRUE(app->click_css("#confirm-cancel"));
    EXPECT_TRUE(text_is("acct-status", "Still linked. Nothing was changed."));
    ASSERT_TRUE(app->click_css("#acct-unlink"));
    ASSERT_TRUE(app->click_css("#confirm-ok"));
    ASSERT_TRUE(shown("acct-choice"));
    EXPECT_EQ(server->requests_to("/device_unlink").size(), 1u);
    EXPECT_TRUE(app->wait_script("return document.getElementById('contacts-panel').hidden === true"));
  }
}

}  // namespace
}  // namespace kst::test
