// The diagnostics service over a program of its own (a scripted source) and the stand-in account
// server: the switches change the settings only once saved, the telemetry ping goes at most once a
// day and never with a credential, the report goes up and its failures read as the user sees
// them, the crash notice and the automatic report check.

#include "desktop/diagnostics/diagnostics_service.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/base/build_target.hpp"
#include "core/json/parse.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/threads.hpp"
#include "tests/support/account_server_suite.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::diagnostics {
namespace {

namespace fs = std::filesystem;

class ScriptedSource final : public DiagnosticsSource {
 public:
  std::optional<LanView> lan() override { return std::nullopt; }
  std::optional<mesh::PeerSyncSummary> device_health() override { return std::nullopt; }
  DiagnosticsSnapshot snapshot() override {
    DiagnosticsSnapshot d;
    d.device_id = "0a0b0c0d";
    d.account_email = "owner@example.org";
    d.last_lan_peer = "Desk";
    return d;
  }
  std::string log_tail(std::size_t) override {
    ++log_reads;
    return "startup: home is /home/ann\n";
  }
  std::vector<std::string> peer_names() override { return {"Desk"}; }
  std::optional<fs::path> home() override { return fs::path("/home/ann"); }
  std::optional<PreviousCrash> previous_crash() override { return crash; }
  Status clipboard_put(std::string_view text) override {
    copied = std::string(text);
    return {};
  }
  std::vector<RecentLogEntry> recent_problems() override { return {}; }
  std::optional<PreviousCrash> crash;
  std::string copied;
  int log_reads = 0;
};

class DiagnosticsServiceTest : public test::AccountServerSuite {
 protected:
  void SetUp() override {
    test::AccountServerSuite::SetUp();
    if (IsSkipped()) return;
    settings::AppConfig c;
    c.device_id = "0a0b0c0d";
    c.telemetry_id = "0123456789abcdef0123456789abcdef";
    c.report_server = srv().base_url();
    c.telemetry_server = srv().base_url();
    // A linked account on the same server: its token must still never travel with a ping.
    c.account = settings::AccountLink{"owner@example.org", "dev-1", srv().base_url()};
    store_ = std::make_shared<settings::SettingsStore>(*folders_, c);
    ASSERT_TRUE(store_->change([](settings::AppConfig&) {}).ok());
    DiagnosticsServiceParts parts;
    parts.source = source_;
    parts.http.ca_file = srv().ca_file().string();
    parts.version = "9.9.9";
    service_ = std::make_unique<DiagnosticsService>(parts);
    context_.clock = &clock_;
    context_.settings = store_;
    context_.threads = &platform::linux_thread_launcher();
    context_.log = [this](std::string_view line) {
      std::lock_guard l(m_);
      logs_.emplace_back(line);
    };
    ASSERT_TRUE(service_->start(context_).ok());
  }
  void TearDown() override {
    if (service_) service_->stop();
  }
  // Saves fail from now on: the settings file's place holds a folder.
  void break_saves() {
    const fs::path file = tmp_ / "config" / "config.json";
    fs::remove(file);
    fs::create_directories(file / "x");
  }
  commands::CommandOutcome run(std::string_view name, std::string_view args) {
    for (auto& e : service_->commands())
      if (e.name == name) {
        commands::CommandCall c;
        c.name = e.name;
        c.args = json::parse(args).value();
        c.args_text = std::string(args);
        return e.handler(c);
      }
    ADD_FAILURE() << "no command " << name;
    return {};
  }
  bool logged(std::string_view line) {
    std::lock_guard l(m_);
    return std::find(logs_.begin(), logs_.end(), line) != logs_.end();
  }

  test::TempDir tmp_;
  std::unique_ptr<platform::KnownFolders> folders_ =
      platform::make_memory_known_folders({.config = tmp_ / "config", .data = tmp_ / "data"});
  std::shared_ptr<settings::SettingsStore> store_;
  std::shared_ptr<ScriptedSource> source_ = std::make_shared<ScriptedSource>();
  ManualClock clock_{1'800'000'000'000};
  service::ServiceContext context_;
  std::unique_ptr<DiagnosticsService> service_;
  std::mutex m_;
  std::vector<std::string> logs_;
};

TEST_F(DiagnosticsServiceTest, ASwitchChangesTheSettingsOnlyOnceSaved) {
  auto on = run("set_auto_send_reports", R"({"on":true})");
  EXPECT_EQ(on.kind, commands::CommandReply::Kind::kResult) << on.text;
  EXPECT_TRUE(store_->snapshot()->auto_send_reports);
  EXPECT_TRUE(logged("automatic diagnostics reports: true"));
  break_saves();
  for (const auto& [name, args, context] :
       {std::tuple{"set_telemetry_enabled", R"({"enabled":false})", "set_telemetry_enabled"},
        std::tuple{"set_auto_send_reports", R"({"on":false})", "set_auto_send_reports"}}) {
    const auto out = run(name, args);
    ASSERT_EQ(out.kind, commands::CommandReply::Kind::kError) << name;
    EXPECT_EQ(out.error.context, context);
  }
  // What the user sees after the failure is what the file still says.
  EXPECT_TRUE(store_->snapshot()->telemetry_enabled);
  EXPECT_TRUE(store_->snapshot()->auto_send_reports);
}

TEST_F(DiagnosticsServiceTest, ThePingGoesOnceADayWithoutACredential) {
  service_->telemetry_ping();
  auto pings = srv().requests_to("/ping");
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_FALSE(pings[0].header("Authorization").has_value());
  EXPECT_EQ(pings[0].body, R"({"arch":")" + std::string(kBuildArch) +
                               R"(","os":"linux","tid":"0123456789abcdef0123456789abcdef","version":"9.9.9"})");
  EXPECT_EQ(store_->snapshot()->telemetry_last_ping, 1'800'000'000u);
  EXPECT_EQ(store_->snapshot()->telemetry_last_version, "9.9.9");
  clock_.advance(std::chrono::seconds(86'399));
  service_->telemetry_ping();
  EXPECT_EQ(srv().requests_to("/ping").size(), 1u);
  clock_.advance(std::chrono::seconds(1));
  service_->telemetry_ping();
  EXPECT_EQ(srv().requests_to("/ping").size(), 2u);
  // Off: nothing goes, nothing is recorded.
  ASSERT_TRUE(store_
                  ->change([](settings::AppConfig& c) {
                    c.telemetry_enabled = false;
                    c.telemetry_last_version = "old";
                  })
                  .ok());
  service_->telemetry_ping();
  EXPECT_EQ(srv().requests_to("/ping").size(), 2u);
}

TEST_F(DiagnosticsServiceTest, TheReportGoesUpCleanedAndItsFailuresReadAsTheUserSeesThem) {
  // The preview names where the report would go, before anything is typed or sent.
  const auto preview = run("report_preview", R"({"note":"","kind":"manual"})");
  ASSERT_EQ(preview.kind, commands::CommandReply::Kind::kResult) << preview.error.message;
  EXPECT_NE(preview.text.find("\"destination\":\"127.0.0.1\""), std::string::npos) << preview.text;
  auto id = service_->send_report("mail owner@example.org please", "manual");
  ASSERT_TRUE(id.ok()) << id.error().message;
  EXPECT_TRUE(logged("report sent: " + id.value() + " (manual)"));
  const auto sent = srv().requests_to("/report");
  ASSERT_EQ(sent.size(), 1u);
  for (std::string_view hidden : {"owner@example.org", "/home/ann", "\"Desk\"", "accountEmail"})
    EXPECT_EQ(sent[0].body.find(hidden), std::string::npos) << hidden;
  EXPECT_NE(sent[0].body.find(anonymous_device_label("Desk")), std::string::npos);
  EXPECT_NE(sent[0].body.find("\"reliability\":[{\"name\":\"push_sent\",\"value\":0}"), std::string::npos);

  EXPECT_EQ(service_->send_report("", "Manual").error().message, "Unknown report kind.");
  srv().script("/report", 429, R"({"error":"rate_limited"})");
  EXPECT_EQ(service_->send_report("", "manual").error().message,
            "You have sent several reports today already. Try again tomorrow.");
  srv().unscript("/report");
  ASSERT_TRUE(store_
                  ->change([](settings::AppConfig& c) {
                    c.report_server.clear();
                    c.account.reset();
                  })
                  .ok());
  // No server at all: said as such, and not offered again as a connection problem.
  const auto nowhere = service_->send_report("", "manual");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().message,
            "No report server is set, so the report was not sent. Link this device to an account to send reports.");
  EXPECT_FALSE(nowhere.error().retryable);
  EXPECT_NE(run("report_preview", R"({"note":"","kind":"manual"})").text.find("\"destination\":null"),
            std::string::npos);
}

// What the pages are told of the servers: each one where its own setting, a linked account or the
// build names it, and a report or the statistics never through an account server alone.
TEST(OutsideServers, EachServerIsNamedWhereItsUploadWouldGo) {
  using S = commands::OutsideServers;
  const auto with = [](auto edit) {
    settings::AppConfig c;
    edit(c);
    return c;
  };
  const struct {
    settings::AppConfig config;
    std::string build;
    S want;
  } cases[] = {
      {with([](settings::AppConfig&) {}), "", S{}},
      {with([](settings::AppConfig&) {}), "https://acct.example", S{.account = true}},
      {with([](settings::AppConfig& c) { c.account_server = "https://acct.example"; }), "", S{.account = true}},
      {with([](settings::AppConfig& c) { c.report_server = "https://r.example"; }), "", S{.report = true}},
      {with([](settings::AppConfig& c) { c.telemetry_server = "https://t.example"; }), "", S{.telemetry = true}},
      {with([](settings::AppConfig& c) {
         c.account = settings::AccountLink{"a@example.org", "d1", "https://x.example"};
       }),
       "", S{.account = true, .report = true, .telemetry = true}},
  };
  for (const auto& [config, build, want] : cases) EXPECT_EQ(outside_servers(config, build), want) << build;
}

TEST_F(DiagnosticsServiceTest, TheAutomaticReportDoesNotRunWithoutAReportServer) {
  source_->crash = PreviousCrash{1'700'000'000'000, "boom at x.cpp:1", "0: f", "0.21.55"};
  ASSERT_TRUE(store_
                  ->change([](settings::AppConfig& c) {
                    c.auto_send_reports = true;
                    c.report_server.clear();
                    c.account.reset();
                  })
                  .ok());
  service_->report_send_automatic();
  EXPECT_EQ(store_->snapshot()->last_auto_report_ms, 0u) << "a run without a server is not recorded as sent";
  EXPECT_FALSE(logged("warn: automatic report failed (crash)"));
  EXPECT_EQ(source_->log_reads, 0) << "no report was built";
  EXPECT_TRUE(srv().requests_to("/report").empty());
}

// An event of the list goes to "/ping" with the ping's fields and no credential; a pair off the
// list (a detail in another case included) and any event while telemetry is off send nothing.
TEST_F(DiagnosticsServiceTest, OnlyListedTelemetryEventsAreSentAndOnlyWhileTelemetryIsOn) {
  ASSERT_TRUE(store_->change([](settings::AppConfig& c) { c.telemetry_enabled = true; }).ok());
  service_->telemetry_record_event("setup_done", "Folder");
  service_->telemetry_record_event("xfer_resumed", "helper");
  service_->telemetry_record_event("update_failed", "network");
  ASSERT_TRUE(test::wait_until([&] { return !srv().requests_to("/ping").empty(); }, std::chrono::seconds(10)));
  service_->stop();  // the thread has handled everything queued before it
  const auto sent = srv().requests_to("/ping");
  ASSERT_EQ(sent.size(), 1u);
  auto body = json::parse(sent[0].body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body->find("event")->if_string(), "update_failed");
  EXPECT_EQ(*body->find("detail")->if_string(), "network");
  EXPECT_EQ(*body->find("tid")->if_string(), "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(sent[0].header("Authorization").has_value());

  ASSERT_TRUE(service_->start(context_).ok());
  ASSERT_TRUE(store_->change([](settings::AppConfig& c) { c.telemetry_enabled = false; }).ok());
  service_->telemetry_record_event("update_failed", "network");
  service_->stop();
  EXPECT_EQ(srv().requests_to("/ping").size(), 1u);
}

TEST_F(DiagnosticsServiceTest, TheCrashIsNoticedOnceAndReportedAutomaticallyOnce) {
  EXPECT_FALSE(service_->crash_notice().has_value());
  source_->crash = PreviousCrash{1'700'000'000'000, "boom at x.cpp:1", "0: f", "0.21.55"};
  EXPECT_EQ(service_->crash_notice().value(),
            "Just so you know: Kestralon closed unexpectedly last time (version 0.21.55).\nEverything is working "
            "now. Sending a crash report helps us find out why; nothing else to do.");
  // Automatic reports off: nothing is sent, whatever happened.
  service_->report_send_automatic();
  EXPECT_TRUE(srv().requests_to("/report").empty());
  ASSERT_TRUE(store_->change([](settings::AppConfig& c) { c.auto_send_reports = true; }).ok());
  service_->report_send_automatic();
  const auto sent = srv().requests_to("/report");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("kind":"crash")"), std::string::npos);
  EXPECT_EQ(store_->snapshot()->last_auto_report_ms, 1'800'000'000'000u);
  clock_.advance(std::chrono::minutes(1));
  service_->report_send_automatic();
  EXPECT_EQ(srv().requests_to("/report").size(), 1u);
  service_->dismiss_crash_notice();
  EXPECT_FALSE(service_->crash_notice().has_value());
}

TEST_F(DiagnosticsServiceTest, CopyDiagnosticsPutsTheCleanedRecordOnTheClipboard) {
  const auto out = run("copy_diagnostics", "{}");
  ASSERT_EQ(out.kind, commands::CommandReply::Kind::kResult) << out.text;
  EXPECT_EQ(source_->copied.rfind("{\n  \"", 0), 0u) << source_->copied.substr(0, 40);
  EXPECT_EQ(source_->copied.find("owner@example.org"), std::string::npos);
}

}  // namespace
}  // namespace kst::desktop::diagnostics
