// Two kestralon programs with two accounts on the stand-in account server: A (driven through its
// page) sends a file to B's address, B receives it without asking (its receiving mode), and the
// relay carries the chunks. B is killed while the chunks arrive and started again: its supervisor
// finds the broken receive and continues it over the relay, and the saved file's b3sum equals the
// source's; A's diagnostics counted the send. In the default receiving mode B's page asks instead:
// the offer of a contact B does not trust yet waits on its takeover card and in its transfers list,
// and B's Accept there takes the file; "Always accept" trusts the sender, whose next file comes
// without a card. Each program has its own home, keyring and sync folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <iostream>

#include "core/json/write.hpp"
#include "tests/support/account_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/linked_program.hpp"
#include "tests/support/real_app_fixture.hpp"
#include "tests/support/secret_service_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string b3sum_of(const fs::path& path) {
  const auto r = run_command("b3sum --no-names " + shell_quote(path.string()));
  return r.exit_code == 0 ? r.out : "";
}

std::string js_text(std::string_view s) { return json::write(json::Value(s)); }

// The receiving device, run directly (no window) so that it can be killed and started again.
struct Receiver {
  TempDir tmp;
  fs::path home = tmp / "home", config = tmp / "config" / "kestralon", data = tmp / "data" / "kestralon";
  fs::path downloads = tmp / "Downloads";
  std::unique_ptr<SecretServiceFixture> keyring;
  std::optional<ChildProcess> program;

  std::vector<std::string> env() const {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + home.string(),
            "XDG_RUNTIME_DIR=" + (tmp / "run").string(),
            "XDG_CONFIG_HOME=" + (tmp / "config").string(),
            "XDG_DATA_HOME=" + (tmp / "data").string(),
            "XDG_STATE_HOME=" + (tmp / "state").string(),
            "DBUS_SESSION_BUS_ADDRESS=" + keyring->bus_address()};
  }
  fs::path log_path() const { return data / "logs" / "kestralon.log"; }
  std::string log_text() const { return fs::exists(log_path()) ? read_file(log_path()) : ""; }
  bool start() {
    program = ChildProcess::start({{KST_KESTRALON_BIN}, env(), tmp / "program.out", tmp / "program.err", std::nullopt});
    return program.has_value();
  }
  // The receive's resume file, once its first chunk is written.
  bool receiving() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "filesend_state", ec))
      if (e.path().string().ends_with(".recv.enc")) return true;
    return false;
  }
  std::optional<fs::path> saved(const std::string& name) const {
    const fs::path p = downloads / name;
    return fs::exists(p) ? std::optional<fs::path>(p) : std::nullopt;
  }
};

class InternetSendAppTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (b_.program) {
      ::kill(b_.program->pid(), SIGTERM);
      EXPECT_EQ(b_.program->wait_for(30s), 0) << b_.log_text();
    }
    if (HasFailure()) {
      std::cerr << "--- A ---\n" << (a_ ? a_->log_text() : "") << "--- B ---\n" << b_.log_text();
      if (a_) std::cerr << "--- A's driver ---\n" << a_->driver_log();
    }
    EXPECT_EQ(b_.log_text().find("panicked"), std::string::npos);
  }

  std::optional<AccountServer> server_;
  std::unique_ptr<RealApp> a_;
  Receiver b_;
};

TEST_F(InternetSendAppTest, AFileGoesOverTheRelayAndAKilledReceiverResumesIt) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  for (const char* tool : {"b3sum", "dbus-daemon", "gnome-keyring-daemon"})
    if (!find_program(tool)) GTEST_SKIP() << tool << " is not installed";
  server_ = AccountServer::start(/*tls=*/false);
  if (!server_) GTEST_SKIP() << "python3 missing";
  const std::string alice = "alice@example.org", bob = "bob@example.org";
  server_->add_account(alice, "Right-Pass-1");
  server_->add_account(bob, "Right-Pass-1");

  std::string why;
  fs::create_directories(b_.tmp / "run");
  ::chmod((b_.tmp / "run").c_str(), 0700);
  b_.keyring = SecretServiceFixture::start("test-pw", &why);
  ASSERT_TRUE(b_.keyring) << why;
  const fs::path downloads = b_.downloads;
  why = prepare_linked_program(*server_, bob, {b_.keyring->bus_address(), b_.home, b_.config, b_.data},
                               [&](desktop::settings::AppConfig& c) {
                                 c.receiving_mode = desktop::settings::ReceivingMode::kAutoAcceptAnyVerified;
                                 c.save_dir = downloads;
                               });
  ASSERT_TRUE(why.empty()) << why;
  ASSERT_TRUE(b_.start());

  RealAppOptions options{.program = KST_KESTRALON_BIN};
  const AccountServer& server = *server_;
  options.prepare = [&](const RealAppHome& home, std::string* why_not) {
    *why_not =
        prepare_linked_program(server, alice, {home.keyring_bus, home.home, home.config_dir, home.data_dir}, nullptr);
    return why_not->empty();
  };
  a_ = RealApp::start(options, &why);
  ASSERT_TRUE(a_) << why;

  // 12 chunks: the receiver is still at work when it is killed.
  const fs::path src = b_.tmp / "archive.bin";
  {
    std::string bytes(48 << 20, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (auto& c : bytes) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    write_file(src, bytes);
  }
  const auto started = a_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__sent = null;"
      "kst.invoke('filesend_send', {toEmail: " +
      js_text(bob) + ", paths: [" + js_text(src.string()) +
      "], toDeviceId: null}).then((r) => { window.__sent = JSON.stringify(r); },"
      " (e) => { window.__sent = 'error: ' + JSON.stringify(e); });"
      "done('started');");
  ASSERT_TRUE(started && started->if_string() && *started->if_string() == "started");

  ASSERT_TRUE(wait_until([&] { return b_.receiving(); }, 60s)) << "B never started receiving";
  ::kill(b_.program->pid(), SIGKILL);
  EXPECT_EQ(b_.program->wait_for(20s), 128 + SIGKILL);
  b_.program.reset();
  EXPECT_FALSE(b_.saved("archive.bin"));

  // The relay took every chunk: A's send ends complete whatever became of B.
  ASSERT_TRUE(a_->wait_script("return window.__sent !== null", 120s));
  const std::string sent = a_->execute_text("return window.__sent");
  EXPECT_NE(sent.find("\"status\":\"complete\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"transport\":\"relay\""), std::string::npos) << sent;
  EXPECT_NE(a_->log_text().find("filesend send rung: Relay"), std::string::npos);

  // A's diagnostics count the send where it happened: begun, finished, on the relay rung, one
  // for each chunk.
  const auto counted = a_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "kst.invoke('diagnostics').then((d) => done(d.reliability"
      ".filter((c) => c.name.startsWith('xfer_') && c.value > 0).map((c) => c.name + '=' + c.value).join(' ')),"
      " (e) => done('error: ' + JSON.stringify(e)));");
  ASSERT_TRUE(counted && counted->if_string());
  const std::uint64_t chunks = (fs::file_size(src) + 4'194'287) / 4'194'288;
  EXPECT_EQ(*counted->if_string(),
            "xfer_started=1 xfer_completed=1 xfer_chunks_sent=" + std::to_string(chunks) + " xfer_rung_relay=1");

  // Started again, B finds the broken receive and continues it over the relay.
  ASSERT_TRUE(b_.start());
  ASSERT_TRUE(wait_until([&] { return b_.saved("archive.bin").has_value(); }, 150s)) << "B did not resume";
  EXPECT_EQ(b3sum_of(*b_.saved("archive.bin")), b3sum_of(src));
  EXPECT_NE(b_.log_text().find("filesend receive rung: relay"), std::string::npos);
  EXPECT_FALSE(b_.receiving());
}

// B in the default receiving mode, driven through its page: nothing arrives until B answers.
TEST(InternetSendPromptApp, AnOfferFromAnUntrustedSenderIsAnsweredOnTheReceiversPage) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  for (const char* tool : {"b3sum", "dbus-daemon", "gnome-keyring-daemon"})
    if (!find_program(tool)) GTEST_SKIP() << tool << " is not installed";
  auto server = AccountServer::start(/*tls=*/false);
  if (!server) GTEST_SKIP() << "python3 missing";
  const std::string alice = "alice@example.org", bob = "bob@example.org";
  server->add_account(alice, "Right-Pass-1");
  server->add_account(bob, "Right-Pass-1");

  fs::path downloads;
  RealAppOptions b_options{.program = KST_KESTRALON_BIN};
  b_options.prepare = [&](const RealAppHome& home, std::string* why_not) {
    downloads = home.tmp / "Downloads";
    fs::create_directories(downloads);
    *why_not = prepare_linked_program(*server, bob, {home.keyring_bus, home.home, home.config_dir, home.data_dir},
                                      [&](desktop::settings::AppConfig& c) {
                                        EXPECT_EQ(c.receiving_mode,
                                                  desktop::settings::ReceivingMode::kPromptWithTrustedAutoAccept);
                                        c.save_dir = downloads;
                                      });
    return why_not->empty();
  };
  std::string why;
  auto b = RealApp::start(b_options, &why);
  ASSERT_TRUE(b) << why;
  RealAppOptions a_options{.program = KST_KESTRALON_BIN};
  a_options.prepare = [&](const RealAppHome& home, std::string* why_not) {
    *why_not =
        prepare_linked_program(*server, alice, {home.keyring_bus, home.home, home.config_dir, home.data_dir}, nullptr);
    return why_not->empty();
  };
  auto a = RealApp::start(a_options, &why);
  ASSERT_TRUE(a) << why;
  const auto dump_logs = [&] { return "--- A ---\n" + a->log_text() + "--- B ---\n" + b->log_text(); };

  // Each send runs on A's page; its answer lands in window.__sent[name].
  TempDir files;
  const auto send = [&](const std::string& name, std::size_t bytes) {
    const fs::path src = files / name;
    std::string data(bytes, '\0');
    std::uint64_t x = 0x2545F4914F6CDD1DULL + bytes;
    for (auto& c : data) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    write_file(src, data);
    a->execute("window.__sent = window.__sent || {}; window.__sent[" + js_text(name) +
               "] = null;"
               "kst.invoke('filesend_send', {toEmail: " +
               js_text(bob) + ", paths: [" + js_text(src.string()) +
               "], toDeviceId: null}).then((r) => { window.__sent[" + js_text(name) +
               "] = JSON.stringify(r); }, (e) => { window.__sent[" + js_text(name) +
               "] = 'error: ' + JSON.stringify(e); });");
    return src;
  };
  const std::string card_shown = "return document.getElementById('takeover-overlay').classList.contains('show')";
  const std::string card_hidden = "return !document.getElementById('takeover-overlay').classList.contains('show')";

  // Alice becomes Bob's contact (he accepts her request on his page), not yet a trusted sender.
  server->add_request(alice, bob);
  ASSERT_TRUE(b->open_tab("files"));
  ASSERT_TRUE(b->click_css("#filesend-secondary > summary"));
  ASSERT_TRUE(b->click_css("#contact-requests button[aria-label='Accept request from " + alice + "']", 30s))
      << dump_logs();
  ASSERT_TRUE(b->wait_script("return document.getElementById('contact-accepted').textContent.includes(" +
                             js_text(alice) + ")"));

  const fs::path first = send("first.bin", 300 << 10);
  ASSERT_TRUE(b->wait_script(card_shown, 60s)) << dump_logs();
  EXPECT_EQ(b->execute_text("return document.getElementById('takeover-from').textContent"),
            alice + " wants to send you a file");
  EXPECT_EQ(b->execute_text("return document.getElementById('takeover-name').textContent"), "first.bin");
  EXPECT_EQ(b->execute_text("return document.activeElement.id"), "takeover-decline");
  // The same offer waits as a row of the transfers list, with its three answers.
  ASSERT_TRUE(b->wait_script(
      "const r = document.querySelector('[data-xfer-key^=\"offer:\"]'); return !!r && [...r.querySelectorAll('button')]"
      ".map((b) => b.textContent).join('|') === 'Accept|Decline|Always accept'"));
  EXPECT_FALSE(fs::exists(downloads / "first.bin")) << "nothing is received before the answer";
  ASSERT_TRUE(b->click_css("#takeover-accept"));
  ASSERT_TRUE(wait_until([&] { return fs::exists(downloads / "first.bin"); }, 90s)) << dump_logs();
  ASSERT_TRUE(b->wait_script(card_hidden, 20s));
  EXPECT_EQ(b3sum_of(downloads / "first.bin"), b3sum_of(first));
  ASSERT_TRUE(a->wait_script("return window.__sent['first.bin'] !== null", 60s));
  EXPECT_NE(a->execute_text("return window.__sent['first.bin']").find("\"status\":\"complete\""), std::string::npos)
      << a->execute_text("return window.__sent['first.bin']");

  // Not trusted by that one answer: the next offer asks again, and its row's "Always accept" takes
  // it and trusts the sender (the row stands under the card, so the click is the page's own).
  const fs::path second = send("second.bin", 64 << 10);
  ASSERT_TRUE(
      b->wait_script(card_shown + " && document.getElementById('takeover-name').textContent === 'second.bin'", 60s))
      << dump_logs();
  ASSERT_TRUE(
      b->wait_script("const r = document.querySelector('[data-xfer-key^=\"offer:\"]'); const x = r && "
                     "[...r.querySelectorAll('button')]"
                     ".find((b) => b.textContent === 'Always accept'); if (x) x.click(); return !!x;"));
  ASSERT_TRUE(wait_until([&] { return fs::exists(downloads / "second.bin"); }, 90s)) << dump_logs();
  EXPECT_EQ(b3sum_of(downloads / "second.bin"), b3sum_of(second));
  ASSERT_TRUE(b->wait_script(card_hidden, 20s));

  // A trusted contact now: the third file comes without a card.
  const fs::path third = send("third.bin", 64 << 10);
  ASSERT_TRUE(wait_until([&] { return fs::exists(downloads / "third.bin"); }, 90s)) << dump_logs();
  EXPECT_EQ(b3sum_of(downloads / "third.bin"), b3sum_of(third));
  const auto shown = b->execute(card_shown);
  EXPECT_TRUE(shown && shown->if_bool() && !*shown->if_bool()) << "a trusted sender's file asks nothing";
}

// The file-send server failing its polls: the Send files tab's outage line appears from the status
// alone, counts down to the next poll, and its "Retry now" polls at once; the server answering
// again takes the line away.
TEST(InternetSendOutageApp, TheOutageLineCountsDownAndRetryNowPollsAtOnce) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon"})
    if (!find_program(tool)) GTEST_SKIP() << tool << " is not installed";
  auto server = AccountServer::start(/*tls=*/false);
  if (!server) GTEST_SKIP() << "python3 missing";
  const std::string alice = "alice@example.org";
  server->add_account(alice, "Right-Pass-1");
  server->script("/poll", 503, R"({"error":"down for maintenance"})");

  RealAppOptions options{.program = KST_KESTRALON_BIN};
  options.prepare = [&](const RealAppHome& home, std::string* why_not) {
    *why_not =
        prepare_linked_program(*server, alice, {home.keyring_bus, home.home, home.config_dir, home.data_dir}, nullptr);
    return why_not->empty();
  };
  std::string why;
  auto a = RealApp::start(options, &why);
  ASSERT_TRUE(a) << why;
  const std::string line_shown =
      "const e = document.getElementById('filesend-unreachable'); return !e.hidden && e.getClientRects().length > 0";
  ASSERT_TRUE(a->open_tab("files"));
  ASSERT_TRUE(a->wait_script(line_shown, 30s)) << a->log_text();
  ASSERT_TRUE(a->wait_script(
      "return /^Retrying in \\d+ s$/.test(document.getElementById('filesend-unreachable-countdown').textContent)"));
  EXPECT_EQ(a->execute_text("return String(document.getElementById('filesend-gate').hidden)"), "true")
      << "a linked account has no gate hint";
  EXPECT_EQ(a->execute_text("return String(document.getElementById('error-card').hidden)"), "true")
      << "the clipboard sync is fine";

  // Back up: "Retry now" polls at once, well before the backoff's next poll (10 s after the first failure).
  server->unscript("/poll");
  const std::size_t polls = server->requests_to("/poll").size();
  ASSERT_TRUE(a->click_css("#filesend-retry-now"));
  EXPECT_TRUE(wait_until([&] { return server->requests_to("/poll").size() > polls; }, 5s));
  ASSERT_TRUE(a->wait_script("return document.getElementById('filesend-unreachable').hidden", 10s)) << a->log_text();
  EXPECT_EQ(a->execute_text("return document.getElementById('filesend-unreachable-countdown').textContent"), "");
  EXPECT_NE(a->log_text().find("filesend poll: an explicit Retry now was requested"), std::string::npos);
}

}  // namespace
}  // namespace kst::test
