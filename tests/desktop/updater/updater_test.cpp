// The updater end to end: release documents and packages signed by minisign, served over HTTPS
// from 127.0.0.1 with a certificate only the test trusts, installed over a stand-in program file.

#include "desktop/updater/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/updater/update_check.hpp"
#include "desktop/updater/update_failure.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/memory/program_file_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::updater {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "linux-x86_64";

struct UpdaterFixture : ::testing::Test {
  std::optional<test::HttpsServer> server;
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders;
  std::shared_ptr<settings::SettingsStore> settings;
  UpdateNotes notes;
  std::unique_ptr<platform::ProgramFile> program;
  fs::path program_path = tmp / "bin" / "kestralon";
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous_log;
  ManualClock clock{1'765'000'000'000};
  std::vector<std::string> journal;  // notifications, telemetry, shutdown and restart, in order
  std::string restarted_output;
  bool trust_server = true;
  std::vector<std::string> endpoints_override;
  bool use_endpoints_override = false;

  void SetUp() override {
    ASSERT_TRUE(test::find_program("minisign")) << "minisign is not installed (scripts/packages.txt)";
    server = test::HttpsServer::start();
    ASSERT_TRUE(server) << "the local HTTPS server did not start";
    ASSERT_EQ(make_key("release"), 0);
    ASSERT_EQ(make_key("stranger"), 0);
    fs::create_directories(program_path.parent_path());
    test::write_file(program_path, "#!/bin/sh\necho 0.21.56\n");
    ::chmod(program_path.c_str(), 0755);
    program = platform::make_linux_program_file(program_path);
    folders = platform::make_memory_known_folders({tmp / "home", tmp / "config", tmp / "data", {}, tmp / "state"});
    fs::create_directories(tmp / "config");
    settings = std::make_shared<settings::SettingsStore>(*folders, settings::AppConfig{});
    previous_log = set_log_sink(log);
  }
  void TearDown() override { set_log_sink(previous_log); }
  UpdateState update_state() { return {*settings, notes}; }

  int make_key(const std::string& name) {
    return test::run_command("minisign -G -W -p " + q(name + ".pub") + " -s " + q(name + ".key") + " >/dev/null")
        .exit_code;
  }
  std::string q(const std::string& name) const { return test::shell_quote((tmp / name).string()); }

  // Puts a package on the server and the release document that offers it; answers its signature.
  void publish(const std::string& version, const std::string& package, const std::string& signer = "release",
               const std::string& manifest_path = "updates/linux-x86_64/latest.json", bool upload_package = true) {
    test::write_file(tmp / "pkg", package);
    ASSERT_EQ(test::run_command("minisign -S -W -s " + q(signer + ".key") + " -m " + q("pkg") + " -t 'kestralon " +
                                version + "' >/dev/null")
                  .exit_code,
              0);
    const std::string sig = base64_encode(as_bytes(test::read_file(tmp / "pkg.minisig")));
    const std::string name = "kestralon-" + version;
    if (upload_package) {
      fs::create_directories(server->root() / "pkg");
      fs::copy_file(tmp / "pkg", server->root() / "pkg" / name, fs::copy_options::overwrite_existing);
    }
    const std::string url = server->base_url() + "/pkg/" + name;
    fs::create_directories((server->root() / manifest_path).parent_path());
    test::write_file(server->root() / manifest_path, R"({"version":"v)" + version +
                                                         R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z",)"
                                                         R"("platforms":{"linux-x86_64":{"url":")" +
                                                         url + R"(","signature":")" + sig + R"("}}})");
  }

  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoints = use_endpoints_override ? endpoints_override : update_server_endpoints(server->base_url());
    c.public_key = base64_encode(as_bytes(test::read_file(tmp / "release.pub")));
    c.target = std::string(kTarget);
    c.current_version = "0.21.56";
    c.http.deadline = std::chrono::seconds(20);
    c.http.connect_deadline = std::chrono::seconds(10);
    if (trust_server) c.http.ca_file = server->ca_file().string();
    return c;
  }

  UpdateHost host(platform::ProgramFile& file) {
    UpdateHost h;
    h.build_updater = [this, &file] { return Updater::build(config(), file); };
    h.notify = [this](std::string_view title, std::string_view body) {
      journal.push_back("notify " + std::string(title) + " | " + std::string(body));
    };
    h.telemetry_event = [this](std::string_view event, std::string_view detail) {
      journal.push_back("telemetry " + std::string(event) + " " + std::string(detail));
    };
    h.shutdown = [this] { journal.push_back("shutdown"); };
    h.restart = [this] {
      journal.push_back("restart");
      restarted_output = test::run_program({program_path.string()}, {}, std::chrono::seconds(20)).out;
    };
    h.clock = &clock;
    return h;
  }
  UpdateHost host() { return host(*program); }

  std::string program_text() const { return test::read_file(program_path); }
  std::uint64_t last_check() const { return settings->snapshot()->last_update_check; }
  std::optional<std::string> update_info() { return *notes.found.lock(); }
};

TEST_F(UpdaterFixture, UpToDate) {
  publish("0.21.56", "#!/bin/sh\necho same\n");
  auto h = host();
  // A version the status still names (the feed offered it earlier) is forgotten when an install
  // finds nothing newer, so the page stops offering it.
  *notes.found.lock() = "0.22.0";
  auto installed = check_for_update(update_state(), h);
  ASSERT_TRUE(installed) << installed.error().to_string();
  EXPECT_EQ(*installed, std::nullopt);
  EXPECT_FALSE(update_info());
  EXPECT_TRUE(log->contains("update check: already current"));

  auto now = check_updates_now(update_state(), h);
  ASSERT_TRUE(now) << now.error().to_string();
  EXPECT_FALSE(*now);
  EXPECT_EQ(last_check(), 1'765'000'000'000u);
  EXPECT_TRUE(log->contains("manual update check: up to date"));
  EXPECT_FALSE(update_info());
  EXPECT_EQ(program_text(), "#!/bin/sh\necho 0.21.56\n");
  EXPECT_TRUE(journal.empty());
}

TEST_F(UpdaterFixture, ANewerReleaseIsFoundThenInstalledAndTheProgramRestarts) {
  publish("0.22.0", "#!/bin/sh\necho 0.22.0\n");
  auto h = host();
  auto found = check_updates_now(update_state(), h);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(*found, "0.22.0");
  EXPECT_EQ(update_info(), "0.22.0");
  EXPECT_TRUE(log->contains("manual update check: 0.22.0"));
  EXPECT_EQ(program_text(), "#!/bin/sh\necho 0.21.56\n");  // checking downloads nothing

  auto st = check_for_update(update_state(), h);
  ASSERT_TRUE(st) << st.error().to_string();
  EXPECT_EQ(program_text(), "#!/bin/sh\necho 0.22.0\n");
  struct stat sb {};
  ASSERT_EQ(::stat(program_path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0755u);
  EXPECT_EQ(journal, (std::vector<std::string>{"shutdown", "restart"}));
  EXPECT_EQ(restarted_output, "0.22.0\n");
  EXPECT_TRUE(log->contains("update check: v0.22.0 available; installing"));
  EXPECT_TRUE(log->contains("updated to v0.22.0; restarting"));
  // No temporary is left beside the program.
  EXPECT_EQ(std::distance(fs::directory_iterator(program_path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UpdaterFixture, TheShellCommandHostReachesTheThreeChecks) {
  publish("0.22.0", "#!/bin/sh\necho 0.22.0\n");
  auto h = host();
  EXPECT_EQ(*update_check_run(update_state(), h, UpdateCheck::kPeek), "0.22.0");
  EXPECT_FALSE(update_info());
  EXPECT_EQ(*update_check_run(update_state(), h, UpdateCheck::kManual), "0.22.0");
  EXPECT_EQ(update_info(), "0.22.0");
  EXPECT_EQ(*update_check_run(update_state(), h, UpdateCheck::kInstall), "0.22.0");
  EXPECT_EQ(restarted_output, "0.22.0\n");
}

TEST_F(UpdaterFixture, TheFallbackEndpointServesWhenTheTargetOneIsMissing) {
  publish("0.23.0", "#!/bin/sh\necho 0.23.0\n", "release", "updates/latest.json");
  auto h = host();
  auto v = update_available(h);
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(*v, "0.23.0");
  EXPECT_FALSE(update_info());  // update_available records nothing
  EXPECT_EQ(last_check(), 0u);
}

TEST_F(UpdaterFixture, FailuresLeaveTheProgramAsItWasAndReportTheirKind) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    UpdaterFailureKind kind;
    std::string message;
    const char* telemetry;  // nullptr: none
    bool check_fails;       // the failure comes before anything is found
  };
  std::vector<Case> cases = {
      {"signed by another key", [&] { publish("0.30.0", "#!/bin/sh\necho evil\n", "stranger"); },
       UpdaterFailureKind::kSignatureInvalid, "the signature was made with another key", "server", false},
      {"package missing",
       [&] {
         fs::remove_all(server->root() / "pkg");
         publish("0.30.0", "#!/bin/sh\n", "release", "updates/linux-x86_64/latest.json", false);
       },
       UpdaterFailureKind::kDownloadStatus, "`Download request failed with status: 404 Not Found`", "network", false},
      {"signed but not a program", [&] { publish("0.30.0", "just text"); }, UpdaterFailureKind::kInvalidPackage,
       "invalid updater binary format", "internal", false},
      {"no release document", [&] { fs::remove_all(server->root() / "updates"); }, UpdaterFailureKind::kNoValidManifest,
       std::string(kUpdaterNoValidManifest), nullptr, true},
      {"untrusted certificate",
       [&] {
         publish("0.30.0", "#!/bin/sh\n");
         trust_server = false;
       },
       UpdaterFailureKind::kTransport, "", nullptr, true},
      {"no endpoints",
       [&] {
         use_endpoints_override = true;
         endpoints_override = {};
       },
       UpdaterFailureKind::kNoEndpoints, std::string(kUpdaterNoEndpoints), nullptr, true},
      {"plain http",
       [&] {
         use_endpoints_override = true;
         endpoints_override = {"http://127.0.0.1:1/updates/latest.json"};
       },
       UpdaterFailureKind::kInsecureEndpoint, std::string(kUpdaterInsecureEndpoint), nullptr, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal.clear();
    trust_server = true;
    use_endpoints_override = false;
    c.arrange();
    auto h = host();
    auto st = check_for_update(update_state(), h);
    ASSERT_FALSE(st);
    EXPECT_EQ(updater_failure_of(st.error()).kind, c.kind) << st.error().to_string();
    if (!c.message.empty()) {
      EXPECT_EQ(st.error().message(), c.message);
    }
    if (c.telemetry) {
      EXPECT_EQ(journal, (std::vector<std::string>{"telemetry update_failed " + std::string(c.telemetry)}));
    } else {
      EXPECT_TRUE(journal.empty());
    }
    EXPECT_EQ(program_text(), "#!/bin/sh\necho 0.21.56\n");
    // A failed check records nothing; a failed install leaves the found version for "Update now".
    ASSERT_TRUE(settings->change([](settings::AppConfig& cfg) { cfg.last_update_check = 0; }));
    EXPECT_EQ(!check_updates_now(update_state(), h), c.check_fails);
    EXPECT_EQ(last_check() == 0, c.check_fails);
  }
  EXPECT_EQ(update_failure_kind(UpdaterFailure{UpdaterFailureKind::kTransport, {}}), "network");
}

TEST_F(UpdaterFixture, AProgramFileThatCannotBeReplacedFailsAsAnInternalFailure) {
  publish("0.22.0", "#!/bin/sh\necho 0.22.0\n");
  platform::MemoryProgramFile locked;
  locked.fail_replace = IoKind::kPermissionDenied;
  auto h = host(locked);
  auto st = check_for_update(update_state(), h);
  ASSERT_FALSE(st);
  EXPECT_EQ(update_failure_kind(updater_failure_of(st.error())), "internal");
  EXPECT_NE(st.error().to_string().find("refused by the test"), std::string::npos) << st.error().to_string();
  EXPECT_EQ(journal, (std::vector<std::string>{"telemetry update_failed internal"}));
}

TEST_F(UpdaterFixture, TheScheduledCheckNotifiesOrInstallsByTheSetting) {
  publish("0.22.0", "#!/bin/sh\necho 0.22.0\n");
  auto h = host();
  scheduled_update_check(update_state(), h);
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "notify Kestralon update available | Version 0.22.0 is ready. Open Kestralon to update."}));
  EXPECT_TRUE(log->contains("update available: v0.22.0 (auto_install=false)"));
  EXPECT_EQ(update_info(), "0.22.0");
  EXPECT_EQ(last_check(), 1'765'000'000'000u);

  // Nothing remembers an announcement; with notifications off there is none.
  journal.clear();
  ASSERT_TRUE(settings->change([](settings::AppConfig& c) { c.notifications = false; }));
  scheduled_update_check(update_state(), h);
  EXPECT_TRUE(journal.empty());

  journal.clear();
  ASSERT_TRUE(settings->change([](settings::AppConfig& c) { c.auto_update = true; }));
  ASSERT_TRUE(settings->change([](settings::AppConfig& c) { c.notifications = true; }));
  scheduled_update_check(update_state(), h);
  EXPECT_EQ(journal, (std::vector<std::string>{"shutdown", "restart"}));
  EXPECT_EQ(restarted_output, "0.22.0\n");
}

TEST_F(UpdaterFixture, TheScheduledCheckLogsAFailureAndKeepsTheLastCheckTime) {
  // A build with no update server has nothing to check and says nothing at each start.
  use_endpoints_override = true;
  auto h = host();
  scheduled_update_check(update_state(), h);
  EXPECT_FALSE(log->contains("update check:"));
  EXPECT_EQ(last_check(), 0u);

  endpoints_override = {"http://127.0.0.1:1/updates/latest.json"};
  scheduled_update_check(update_state(), h);
  EXPECT_TRUE(log->contains("update check: " + std::string(kUpdaterInsecureEndpoint)));
  EXPECT_EQ(last_check(), 0u);
  // The schedule asks again every minute: the same failure is said once per run.
  const auto lines_after_first = log->lines().size();
  scheduled_update_check(update_state(), h);
  scheduled_update_check(update_state(), h);
  EXPECT_EQ(log->lines().size(), lines_after_first);

  // Up to date clears the version found before.
  use_endpoints_override = false;
  publish("0.21.56", "#!/bin/sh\n");
  update_notes_set_found(notes, "0.20.0");
  scheduled_update_check(update_state(), h);
  EXPECT_TRUE(log->contains("scheduled update check: up to date"));
  EXPECT_FALSE(update_info());
}

}  // namespace
}  // namespace kst::desktop::updater
