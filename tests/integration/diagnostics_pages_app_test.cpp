// The help section, the Usage tab and the diagnostics panel in the real program, driven by
// WebKitWebDriver under a private X server, with the stand-in account server as the report
// endpoint: the health check lists its checks, the report dialog shows the exact report, the
// anonymous report is saved through the GTK save dialog (answered with xdotool), the report is
// sent and the server's copy holds none of the private words, the Usage tab shows today's rows
// after a few copies, the diagnostics panel fills,
// and its Open log folder shows the log file selected in the file manager of the program's session
// bus (a stand-in there). Screenshots go to the build tree's artefacts.

#include <gtest/gtest.h>

#include <iostream>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "desktop/commands/status_snapshot.hpp"
#include "tests/support/account_server.hpp"
#include "tests/support/command.hpp"
#include "tests/support/real_app_fixture.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kDiagnosticsArtefacts = fs::path(KST_ARTEFACT_DIR) / "pages";
// A name the report must hide: it stands for this device everywhere a report could carry it.
constexpr std::string_view kDeviceName = "Ann's Studio Desk";

std::string js(std::string_view s) { return json::write(json::Value(s)); }

struct DiagnosticsPagesAppTest : ::testing::Test {
  std::optional<AccountServer> server;
  std::unique_ptr<RealApp> app;

  void TearDown() override {
    if (app && HasFailure())
      std::cerr << "--- program log ---\n" << app->log_text() << "--- driver ---\n" << app->driver_log();
  }

  void start(EnvChanges env = {}) {
    if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
    if (!find_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    server = AccountServer::start(/*tls=*/false);
    if (!server) GTEST_SKIP() << "python3 missing";
    const std::string base = server->base_url();
    RealAppOptions options{.program = KST_KESTRALON_BIN, .env = std::move(env)};
    options.prepare = real_app_prepared_with([base](desktop::settings::AppConfig& c) {
      c.report_server = base;
      c.device_name = std::string(kDeviceName);
    });
    std::string why;
    app = RealApp::start(options, &why);
    ASSERT_TRUE(app) << why;
    ASSERT_TRUE(app->wait_script("return getComputedStyle(document.getElementById('running')).display !== 'none'"))
        << app->execute_text("return document.body.innerText");
  }

  std::string text_of(const std::string& id) {
    return app->execute_text("const e = document.getElementById(" + js(id) + "); return e ? e.textContent : ''");
  }
  bool text_starts(const std::string& id, const std::string& start, std::chrono::milliseconds deadline = 15s) {
    return app->wait_script(
        "const e = document.getElementById(" + js(id) + "); return !!e && e.textContent.startsWith(" + js(start) + ")",
        deadline);
  }
  void shot(const std::string& name) {
    fs::create_directories(kDiagnosticsArtefacts);
    EXPECT_TRUE(app->screenshot(kDiagnosticsArtefacts / (name + ".png"))) << name;
  }
  RunResult xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run_program(args, app->env(), 20s);
  }
  // The program's visible windows.
  std::vector<std::string> windows() {
    std::vector<std::string> out;
    const auto r = xdotool({"search", "--onlyvisible", "--classname", "kestralon"});
    std::size_t at = 0;
    while (at < r.out.size()) {
      const auto nl = r.out.find('\n', at);
      const std::string line = r.out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (!line.empty()) out.push_back(line);
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return out;
  }
};

TEST_F(DiagnosticsPagesAppTest, HelpReportSaveSendUsageAndDiagnostics) {
  start();
  if (IsSkipped()) return;
  ASSERT_TRUE(app->open_tab("settings"));

  {
    SCOPED_TRACE("the health check");
    ASSERT_TRUE(app->click_css("#sect-help > summary"));
    ASSERT_TRUE(app->wait_script("return document.querySelectorAll('#health-check-list li').length >= 5", 20s))
        << text_of("health-check-title") << " | " << text_of("health-check-list");
    EXPECT_NE(text_of("health-check-list").find("Kestralon is running"), std::string::npos)
        << text_of("health-check-list");
    app->execute("document.getElementById('sect-help').scrollIntoView()");
    shot("help-health-check");
  }

  {
    SCOPED_TRACE("the anonymous report saved through the save dialog");
    const auto before = windows();
    const fs::path saved = app->data_dir().parent_path().parent_path() / "saved-report.txt";
    ASSERT_TRUE(app->click_css("#support-save"));
    std::string dialog;
    ASSERT_TRUE(wait_until(
        [&] {
          for (const auto& w : windows())
            if (std::find(before.begin(), before.end(), w) == before.end()) dialog = w;
          return !dialog.empty();
        },
        20s))
        << "no save dialog appeared";
    ASSERT_TRUE(wait_until([&] { return xdotool({"windowfocus", "--sync", dialog}).exit_code == 0; }, 10s));
    // The name field holds the suggested name: a whole path typed over it is where the file goes.
    (void)xdotool({"key", "--clearmodifiers", "ctrl+a"});
    (void)xdotool({"type", "--delay", "10", saved.string()});
    ASSERT_TRUE(wait_until(
        [&] {
          if (fs::exists(saved)) return true;
          (void)xdotool({"key", "Return"});
          return wait_until([&] { return fs::exists(saved); }, 2s);
        },
        30s))
        << text_of("support-out");
    ASSERT_TRUE(text_starts("support-out", "Anonymous report saved."));
    const std::string report = read_file(saved);
    EXPECT_EQ(report.rfind("Kestralon anonymous support report\n", 0), 0u) << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 15);
  }

  {
    SCOPED_TRACE("the report dialog: preview, then send");
    // With a report server its buttons send, and the automatic reports can be switched on.
    EXPECT_EQ(text_of("header-report"), "Send bug report");
    EXPECT_EQ(app->execute_text("return String(document.getElementById('set-auto-reports').disabled)"), "false");
    ASSERT_TRUE(app->click_css("#header-report"));
    ASSERT_TRUE(app->wait_script("return document.getElementById('report-dialog').open"));
    ASSERT_TRUE(text_starts("report-size", "About "));
    const std::string preview = text_of("report-preview");
    EXPECT_EQ(preview.rfind("{\n  \"install_id\": \"", 0), 0u) << preview.substr(0, 200);
    EXPECT_EQ(preview.find(kDeviceName), std::string::npos);
    ASSERT_TRUE(app->send_keys(app->find("#report-note"), "It stopped after I wrote to ann@example.org"));
    ASSERT_TRUE(app->wait_script("return document.getElementById('report-preview').textContent.includes('<email>')"));
    shot("help-report-preview");
    ASSERT_TRUE(app->click_css("#report-send"));
    ASSERT_TRUE(text_starts("report-result", "Sent. Thank you.", 30s)) << text_of("report-result");
    shot("help-report-sent");
    const auto sent = server->requests_to("/report");
    ASSERT_EQ(sent.size(), 1u);
    const std::string& body = sent[0].body;
    for (std::string_view hidden : {kDeviceName, std::string_view("ann@example.org")})
      EXPECT_EQ(body.find(hidden), std::string::npos) << hidden;
    const std::string home = (app->data_dir().parent_path().parent_path() / "home").string();
    EXPECT_EQ(body.find(home), std::string::npos) << "the home folder reached the server";
    EXPECT_FALSE(sent[0].header("Authorization").has_value());
    auto parsed = json::parse(body);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed->find("kind")->if_string(), "manual");
    ASSERT_TRUE(app->click_css("#report-close"));
  }

  {
    SCOPED_TRACE("the usage tab after a few copies");
    for (std::string_view text : {"usage one", "usage two", "usage three"}) {
      ASSERT_TRUE(app->copy_text(std::string(text)));
      ASSERT_TRUE(
          app->wait_script("return [...document.querySelectorAll('#history li[data-clip-id] .preview')]"
                           ".some((p) => p.textContent === " +
                               js(text) + ")",
                           20s))
          << text;
    }
    ASSERT_TRUE(app->open_tab("usage"));
    ASSERT_TRUE(app->click_css("#usage-window-today"));
    ASSERT_TRUE(app->wait_script(
        "return [...document.querySelectorAll('#usage-body .usage-row strong')].some((s) => s.textContent === "
        "'Clipboard')",
        20s))
        << text_of("usage-body");
    EXPECT_NE(text_of("usage-body").find("Clipboard - Folder"), std::string::npos) << text_of("usage-body");
    shot("usage-today");
  }

  {
    SCOPED_TRACE("the diagnostics panel");
    ASSERT_TRUE(app->open_tab("settings"));
    ASSERT_TRUE(app->click_css("#sect-help > summary"));
    ASSERT_TRUE(app->click_css("#open-technical-diagnostics"));
    ASSERT_TRUE(text_starts("diag-keychain", "OK - ")) << text_of("diag-keychain");
    EXPECT_EQ(text_of("diag-backend"), "folder");
    EXPECT_EQ(text_of("diag-version"), kAppVersion);
    EXPECT_TRUE(text_starts("diag-last-report", "Last report sent: R"));
    EXPECT_TRUE(app->wait_script("return document.querySelectorAll('#diag-reliability-rows tr').length === 44"));
    // What this platform has no use for is left out with its label; no account is no fault; the
    // LAN rows say browsing only where advertising, both from the discovery service's answer.
    EXPECT_EQ(app->execute_text("const p = document.getElementById('diag-p2p');"
                                "return String(p.hidden && p.previousElementSibling.hidden)"),
              "true");
    EXPECT_EQ(text_of("diag-linked"), "no");
    EXPECT_EQ(app->execute_text("return document.getElementById('diag-linked').className"), "");
    EXPECT_EQ(text_of("diag-browsing"), text_of("diag-adv").starts_with("yes") ? "yes" : "no") << text_of("diag-adv");
    shot("diagnostics-panel");
  }

  {
    SCOPED_TRACE("the log file shown selected by the session's file manager");
    const fs::path dir = app->data_dir().parent_path().parent_path();
    auto file_manager =
        ChildProcess::start({{KST_FILE_MANAGER_STAND_IN}, app->env(), dir / "fm.out", dir / "fm.err", std::nullopt});
    ASSERT_TRUE(file_manager);
    const auto shown = [&] { return fs::exists(dir / "fm.out") ? read_file(dir / "fm.out") : std::string(); };
    ASSERT_TRUE(wait_until([&] { return shown().find("ready\n") != std::string::npos; }, 10s))
        << read_file(dir / "fm.err");
    app->execute("document.getElementById('diag-open-log').scrollIntoView({block: 'center'})");
    ASSERT_TRUE(app->click_css("#diag-open-log")) << app->driver_log();
    const std::string log_uri = "shown file://" + (app->data_dir() / "logs" / "kestralon.log").string() + "\n";
    EXPECT_TRUE(wait_until([&] { return shown().find(log_uri) != std::string::npos; }, 15s)) << shown();
  }
}

// The shared data folders of the system with no program's desktop entries in them: what the
// program's GTK and WebKit read is there, and xdg-open finds no handler for anything.
EnvChanges no_handlers_env(const fs::path& farm) {
  fs::create_directories(farm / "share");
  fs::create_directories(farm / "xdg");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/share", ec))
    if (entry.path().filename() != "applications")
      fs::create_directory_symlink(entry.path(), farm / "share" / entry.path().filename(), ec);
  // No desktop of its own for xdg-open to hand over to, and no browser to fall back on.
  return {{"XDG_DATA_DIRS", (farm / "share").string()},
          {"XDG_CONFIG_DIRS", (farm / "xdg").string()},
          {"BROWSER", "false"},
          {"XDG_CURRENT_DESKTOP", std::nullopt},
          {"DESKTOP_SESSION", std::nullopt},
          {"KDE_FULL_SESSION", std::nullopt},
          {"GNOME_DESKTOP_SESSION_ID", std::nullopt}};
}

// On a computer where xdg-open finds nothing to open a mail link or a folder with, "Email support"
// and "Open log folder" say that nothing opened; once a mail program is registered (a stand-in
// desktop entry), the mail link reaches it with the report and the page says the mail is open.
TEST_F(DiagnosticsPagesAppTest, EmailSupportAndOpenLogFolderSayWhenNothingOpened) {
  if (!find_program("xdg-open")) GTEST_SKIP() << "xdg-open is not installed (package xdg-utils)";
  TempDir farm;
  ASSERT_NO_FATAL_FAILURE(start(no_handlers_env(farm.path())));
  if (IsSkipped()) return;
  ASSERT_TRUE(app->open_tab("settings"));
  ASSERT_TRUE(app->click_css("#sect-help > summary"));
  app->execute("document.getElementById('support-email').scrollIntoView({block: 'center'})");
  ASSERT_TRUE(app->click_css("#support-email"));
  EXPECT_TRUE(text_starts("support-out", "Could not open your email app. Save the report and email it to ", 20s))
      << text_of("support-out");

  // A mail program as the desktop registers one: a desktop entry in the user's data folder.
  const fs::path data_home = app->data_dir().parent_path();
  const fs::path received = farm / "mail-link";
  const fs::path handler = farm / "mail-stand-in";
  write_file(handler, "#!/bin/sh\nprintf '%s' \"$1\" > '" + received.string() + ".part' && mv '" + received.string() +
                          ".part' '" + received.string() + "'\n");
  fs::permissions(handler, fs::perms::owner_all);
  fs::create_directories(data_home / "applications");
  write_file(data_home / "applications" / "kst-mail-stand-in.desktop",
             "[Desktop Entry]\nType=Application\nName=Mail stand-in\nExec=" + handler.string() +
                 " %u\nMimeType=x-scheme-handler/mailto;\n");
  ASSERT_TRUE(app->click_css("#support-email"));
  ASSERT_TRUE(text_starts("support-out", "Your email app should now contain the anonymous report.", 20s))
      << text_of("support-out");
  ASSERT_TRUE(wait_until([&] { return fs::exists(received); }, 10s));
  const std::string link = read_file(received);
  EXPECT_TRUE(link.starts_with("mailto:")) << link;
  EXPECT_NE(link.find("Kestralon%20anonymous%20support%20report"), std::string::npos) << link;

  // No file manager on the session bus and nothing that opens a folder.
  ASSERT_TRUE(app->click_css("#open-technical-diagnostics"));
  // The link scrolls the page smoothly to its section, which a loaded machine may still be doing
  // when the button is clicked: each try brings the button to the middle of the window first.
  ASSERT_TRUE(wait_until(
      [&] {
        app->execute("document.getElementById('diag-open-log').scrollIntoView({block: 'center'})");
        return app->click_css("#diag-open-log", std::chrono::milliseconds(0));
      },
      20s));
  EXPECT_TRUE(app->wait_script("return document.body.innerText.includes('Could not open the log folder.')", 20s))
      << app->execute_text("return document.body.innerText");
}

// The diagnostics record of a running device reads its sources: the vault the self-heal checked
// at start-up (version, epoch, devices, this device listed, the currency proof the start stamped)
// and that check's outcome and time, the local backup of the vault, and no file-send key without
// an account.
// Advanced > "Manual network connection": the typed address reaches the back end trimmed, which
// keeps it in the settings; this device's mesh is off, so the refusal is said and the field keeps
// the address.
TEST_F(DiagnosticsPagesAppTest, AManualNetworkAddressIsKeptAndTheMeshsAnswerShown) {
  ASSERT_NO_FATAL_FAILURE(start());
  if (IsSkipped()) return;
  ASSERT_TRUE(app->open_tab("settings"));
  ASSERT_TRUE(app->click_css("#sect-advanced > summary"));
  ASSERT_TRUE(app->click_css("#peer-add"));
  ASSERT_TRUE(text_starts("peer-addr-error", "Enter the address of the other device."));
  ASSERT_TRUE(app->send_keys(app->find("#peer-addr"), "  127.0.0.1:41952 "));
  ASSERT_TRUE(app->click_css("#peer-add"));
  const fs::path config = app->config_dir() / "config.json";
  ASSERT_TRUE(wait_until([&] { return read_file(config).find("\"127.0.0.1:41952\"") != std::string::npos; }, 15s))
      << read_file(config);
  ASSERT_TRUE(text_starts("status-text", "LAN mesh is not running.")) << text_of("error");
  EXPECT_EQ(app->execute_text("return document.getElementById('peer-addr').value"), "  127.0.0.1:41952 ");
  EXPECT_EQ(text_of("peer-addr-error"), "");
}

TEST_F(DiagnosticsPagesAppTest, TheDiagnosticsRecordReadsTheVaultCheckAndItsBackup) {
  ASSERT_NO_FATAL_FAILURE(start());
  if (IsSkipped()) return;
  const std::string call =
      "const done = arguments[arguments.length - 1];"
      "kst.invoke('diagnostics', {}).then((d) => done(JSON.stringify(d)), (e) => done('error'));";
  std::optional<json::Value> d;
  ASSERT_TRUE(wait_until(
      [&] {
        auto parsed = json::parse(app->execute_async_text(call));
        if (!parsed.ok()) return false;
        d = std::move(*parsed);
        const auto* heal = d->find("lastHealResult");
        return heal && heal->if_string() && *heal->if_string() != "never";
      },
      30s))
      << (d ? json::write(*d) : std::string("no record"));
  const auto number = [&](std::string_view key) {
    const auto* v = d->find(key);
    std::uint64_t out = 0;
    if (v && v->if_number()) (void)v->if_number()->get_u64(out);
    return out;
  };
  const auto flag = [&](std::string_view key) {
    const auto* v = d->find(key);
    return v && v->if_bool() && *v->if_bool();
  };
  EXPECT_EQ(number("vaultVersion"), 3u);
  EXPECT_GE(number("trustedDeviceCount"), 1u);
  EXPECT_TRUE(flag("thisDeviceListed"));
  EXPECT_TRUE(flag("proofPresent"));
  EXPECT_GT(number("lastHealAt"), 0u);
  EXPECT_TRUE(flag("vaultBackupPresent"));
  EXPECT_GE(number("vaultBackupDevices"), 1u);
  EXPECT_EQ(*d->find("filesendKeyPrefix")->if_string(), "unavailable");
}

// A folder job's run counts in the usage rows (category "foldersync", "local", "in"), so the Usage
// tab shows it beside the clipboard.
TEST_F(DiagnosticsPagesAppTest, AFolderJobRunCountsInTheUsageRows) {
  ASSERT_NO_FATAL_FAILURE(start());
  if (IsSkipped()) return;
  const fs::path scratch = app->data_dir().parent_path().parent_path();
  fs::create_directories(scratch / "job-src");
  fs::create_directories(scratch / "job-dst");
  write_file(scratch / "job-src" / "notes.txt", std::string(1000, 'n'));
  const std::string spec = "{config: {name: 'Notes', enabled: true, source: " + js((scratch / "job-src").string()) +
                           ", destination: " + js((scratch / "job-dst").string()) +
                           ", mode: 'copy', exclude: [], stable_seconds: 0, allow_deletes: false, archive_folder: "
                           "'.sync_archive', conflicts: 'keep_both'}, trigger: 'manual', custom_minutes: 10}";
  EXPECT_EQ(app->execute_async_text("const done = arguments[arguments.length - 1];"
                                    "kst.invoke('sync_job_upsert', {spec: " +
                                    spec +
                                    "}).then(() => kst.invoke('sync_job_run', {name: 'Notes'}))"
                                    ".then(() => done('ok'), (e) => done('error: ' + e.message));"),
            "ok");
  ASSERT_TRUE(wait_until([&] { return fs::exists(scratch / "job-dst" / "notes.txt"); }, 20s));
  const std::string rows_call =
      "const done = arguments[arguments.length - 1];"
      "kst.invoke('usage_detail', {scope: 'device', windowDays: 1}).then((u) => done(JSON.stringify(u.rows)),"
      "  (e) => done('error'));";
  std::string rows;
  EXPECT_TRUE(wait_until(
      [&] {
        rows = app->execute_async_text(rows_call);
        return rows.find(R"("category":"foldersync","transport":"local","direction":"in","bytes":1000,"count":1)") !=
               std::string::npos;
      },
      20s))
      << rows;
}

}  // namespace
}  // namespace kst::test
