#include "desktop/app/app_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/app/program_services.hpp"
#include "desktop/commands/command_registrar.hpp"
#include "desktop/diagnostics/recent_errors.hpp"
#include "desktop/foldersync/foldersync_command_table.hpp"
#include "desktop/pairing/pairing_service.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/sync/engine_status.hpp"
#include "desktop/transfers/transfers_service.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/memory/autostart_memory.hpp"
#include "platform/memory/global_hotkey_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/desktop/app/inline_app_handle.hpp"
#include "tests/desktop/app/shell_host_memory.hpp"
#include "tests/desktop/commands/fake_shell.hpp"
#include "tests/desktop/sync/engine_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command_list.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

using commands::CommandReply;

struct AppStatusSource final : settings::StatusSource {
  void vault_heal_retry_if_no_proof() override {}
  commands::StatusSnapshot build_status_snapshot() override {
    commands::StatusSnapshot s;
    s.device_id = "dev-1";
    s.running = true;
    return s;
  }
};

// An open main window's shell: what the pages were sent.
class OpenWindowHandle final : public test_support::InlineAppHandle {
 public:
  std::optional<bool> window_visible(std::string_view label) override {
    return label == "main" ? std::optional<bool>(true) : std::nullopt;
  }
  bool emit(std::string_view event, std::string_view payload) override {
    std::lock_guard l(m);
    events.push_back(std::string(event) + " " + std::string(payload));
    return true;
  }
  std::vector<std::string> sent() {
    std::lock_guard l(m);
    return events;
  }

 private:
  std::mutex m;
  std::vector<std::string> events;
};

// The program's services as start-up starts them, their families handed to the parts.
std::unique_ptr<service::ServiceList> start_program_services(AppState& state, AppCommandParts& parts,
                                                             const platform::KnownFolders& folders,
                                                             const Clock& clock) {
  service::ServiceContext context;
  context.clock = &clock;
  context.settings = state.settings;
  context.folders = &folders;
  return program_services_start(std::move(context), state, parts).value();
}

// The program's command path as start-up wires it, over memory parts, with a fake shell bridge.
struct AppCommandsFixture : ::testing::Test {
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.home = tmp / "home", .config = tmp / "config", .data = tmp / "data"});
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  ManualClock clock{1'700'000'000'000};
  platform::MemoryGlobalHotkey hotkey;
  platform::MemoryAutostart autostart;
  std::shared_ptr<test_support::MemoryShellHost> host = std::make_shared<test_support::MemoryShellHost>();
  std::shared_ptr<AppState> state;
  std::unique_ptr<service::ServiceList> services;
  std::unique_ptr<AppCommands> app;
  std::unique_ptr<commands::test_support::FakeShell> shell;
  std::shared_ptr<general::ArrivalsQueue> arrivals;  // the sync loop's end of the received files

  void SetUp() override {
    previous = set_log_sink(log);
    state = app_state_new(std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::open(*folders).value()),
                          nullptr, nullptr);
    AppCommandParts parts{&hotkey, &autostart, std::make_shared<AppStatusSource>(), host};
    arrivals = parts.arrivals;
    add_parts(parts);
    services = start_program_services(*state, parts, *folders, clock);
    app = AppCommands::start(*state, std::move(parts), platform::linux_thread_launcher(), clock).value();
    shell = std::make_unique<commands::test_support::FakeShell>(
        [this](commands::CommandCall c, std::function<void(CommandReply)> r) {
          app->ipc_dispatch(std::move(c), std::move(r));
        });
  }
  // What a fixture adds to the parts before the services start.
  virtual void add_parts(AppCommandParts&) {}
  void TearDown() override {
    app.reset();
    services.reset();
    set_log_sink(previous);
  }
  CommandReply answer(const char* name, std::string_view args) {
    auto r = shell->answer(shell->call(name, args));
    EXPECT_TRUE(r) << name << " was not answered";
    return r.value_or(CommandReply{});
  }
};

TEST_F(AppCommandsFixture, PagesReachTheRegisteredFamilies) {
  const CommandReply status = answer("get_status", "{}");
  ASSERT_EQ(status.kind, CommandReply::Kind::kResult) << status.json;
  EXPECT_NE(status.json.find(R"("device_id":"dev-1")"), std::string::npos) << status.json;
  EXPECT_NE(status.json.find(R"("autostart":false)"), std::string::npos);

  EXPECT_EQ(answer("set_paused", R"({"paused":true})").json, "null");
  EXPECT_TRUE(state->settings->snapshot()->paused);
  EXPECT_EQ(
      answer("set_text_only", R"({"text_only":true})").json,
      R"("invalid args `textOnly` for command `set_text_only`: command set_text_only missing required key textOnly")");
  EXPECT_EQ(answer("control_status", "{}").json.rfind(R"({"enabled":false,"available":false,)", 0), 0u);
  EXPECT_EQ(answer("check_updates_now", "{}").json, "null");  // async, through the run time
  EXPECT_EQ(answer("set_verbose_logging", R"({"on":true})").json, "true");

  // The set-up screens' LAN probes: the program has no LAN browser yet, so nothing is found.
  auto* pairing = services->find<pairing::PairingService>();
  ASSERT_NE(pairing, nullptr);
  *pairing->setup_waiting_slot().lock() = pairing::SetupWaitingAnnouncement{"a._kestralon-setup._tcp.local."};
  EXPECT_EQ(answer("probe_lan_vault", "{}").json, "null");
  EXPECT_EQ(answer("lan_setup_present", "{}").json, "false");
  EXPECT_EQ(answer("setup_waiting_present", "{}").json, "false");

  // Names the pages may call but whose family is not built, and names that are no command.
  *state->shell.pending_tab.lock() = "about";
  EXPECT_EQ(answer("take_pending_tab", "{}").json, "\"about\"");
  EXPECT_EQ(answer("take_pending_tab", "{}").json, "null");

  // The LAN commands' service answers without a mesh.
  EXPECT_EQ(answer("get_peers", "{}").json, "[]");
  // The account's relay usage reaches its body (without an account server, that body's sentence).
  EXPECT_EQ(answer("filesend_usage", "{}").json,
            R"({"context":"command","detail":"No account server is configured.","kind":"internal",)"
            R"("message":"No account server is configured.","pairing":null,"retryable":false})");
  for (const char* name : {"set_limits", "Get_Status", "get_status ", "", "save_all_settings", "pick_folder_path"})
    EXPECT_EQ(answer(name, "{}").json, "\"Command " + std::string(name) + " not found\"") << name;
}

// A file clip the sync loop saved is one of the main window's arrivals, as a file the file-send
// side saved is.
TEST_F(AppCommandsFixture, AFileTheSyncLoopSavedIsListedForTheMainWindow) {
  general::recent_received_push(*arrivals, {"notes.txt", "/dl/notes.txt"});
  services->find<general::GeneralService>()->file_saved({"b.bin", "/dl/b.bin"});
  EXPECT_EQ(answer("take_arrivals", "{}").json,
            R"([{"name":"notes.txt","path":"/dl/notes.txt"},{"name":"b.bin","path":"/dl/b.bin"}])");
  EXPECT_EQ(answer("take_arrivals", "{}").json, "[]");
}

// A watch of reads whose sources ring sleeps until they change: each change itself tells the open
// page (the watches' minute-long interval is far beyond the wait).
TEST_F(AppCommandsFixture, EachRingingSourceTellsTheOpenPageWithoutAPoll) {
  auto handle = std::make_shared<OpenWindowHandle>();
  *state->shell.handle.lock() = handle;
  std::filesystem::create_directories(tmp / "src");
  std::filesystem::create_directories(tmp / "dst");
  struct Case {
    std::string watch;
    std::vector<std::pair<std::string, std::string>> reads;  // name, arguments
    std::function<void()> change;
  };
  const Case cases[] = {
      {"arrivals",
       {{"take_arrivals", "{}"}},
       [&] {
         general::recent_received_push(*arrivals, {"notes.txt", "/dl/notes.txt"});
       }},
      {"sync-jobs",
       {{"sync_jobs_list", "{}"}, {"sync_runs_recent", "{}"}},
       [&] {
         const std::string spec = R"({"spec":{"config":{"name":"Backup","enabled":true,"source":")" +
                                  (tmp / "src").string() + R"(","destination":")" + (tmp / "dst").string() +
                                  R"(","mode":"mirror","exclude":[],"stable_seconds":10,"allow_deletes":false,)"
                                  R"("archive_folder":".sync_archive"},"trigger":"manual"}})";
         EXPECT_EQ(answer("sync_job_upsert", spec).kind, CommandReply::Kind::kResult);
       }},
      {"transfers",
       {{"transfers_search", R"({"limit":20,"offset":0})"}},
       [&] {
         transfers::FilesendTransfer t;
         t.transfer_id = "t-1";
         t.direction = "send";
         t.filename = "report.pdf";
         t.status = "queued";
         t.transport = "lan";
         services->find<transfers::TransfersService>()->book().upsert(t);
       }},
      {"privacy",
       {{"filesend_get_privacy", "{}"}},
       [&] {
         ASSERT_TRUE(state->settings
                         ->change([](settings::AppConfig& c) { c.privacy_mode = settings::PrivacyMode::kRelayDefault; })
                         .ok());
       }},
      // Web access and the shared files while they are off.
      {"web",
       {{"web_status", "{}"}, {"web_sessions", "{}"}},
       [&] { EXPECT_EQ(answer("web_set_permission", R"({"mode":"read_add"})").json, "null"); }},
      {"shared-files",
       {{"shared_files_status", "{}"}},
       [&] {
         ASSERT_TRUE(state->settings->change([](settings::AppConfig& c) { c.shared_files.name = "Desk share"; }).ok());
       }},
  };
  // Each watch begins just before its change: several cases ring the settings, and a watch that
  // read after an earlier case's ring waits out its minute before it reads again.
  for (const auto& c : cases) {
    std::string calls;
    for (const auto& [name, args] : c.reads)
      calls += std::string(calls.empty() ? "" : ",") + R"({"name":")" + name + R"(","args":)" + args + "}";
    ASSERT_EQ(answer("page_watch", R"({"watch":")" + c.watch + R"(","every_ms":60000,"calls":[)" + calls + "]}").kind,
              CommandReply::Kind::kResult);
    for (const auto& [name, args] : c.reads) answer(name.c_str(), args);
    const std::string heard = R"(page-watch-changed {"watch":")" + c.watch + R"("})";
    const auto told = [&] {
      const auto sent = handle->sent();
      return std::count(sent.begin(), sent.end(), heard);
    };
    EXPECT_EQ(told(), 0) << c.watch;
    c.change();
    EXPECT_TRUE(test::wait_until([&] { return told() == 1; }, std::chrono::seconds(10))) << c.watch;
  }
}

// The status record built by the engine's own status source over a sync engine host.
struct StatusWatchFixture : AppCommandsFixture {
  sync::test_support::EngineFixture engine;
  void add_parts(AppCommandParts& parts) override {
    sync::SyncEngineHost& host = engine.make_host();
    parts.engine = std::shared_ptr<sync::SyncEngineHost>(&host, [](sync::SyncEngineHost*) {});
    parts.status = std::make_shared<sync::EngineStatusSource>(host, sync::StatusInputs{});
  }
};

TEST_F(StatusWatchFixture, TheLoopsStatusChangesTellTheOpenPageWithoutAPoll) {
  auto handle = std::make_shared<OpenWindowHandle>();
  *state->shell.handle.lock() = handle;
  const std::shared_ptr<sync::EngineStatus> status = engine.host->status();
  // A minute's interval: within the wait below only a ring can bring the page's word. Each case
  // watches afresh, so no ring waits for the last read's interval to end.
  const auto watch_and_read = [&] {
    ASSERT_EQ(
        answer("page_watch", R"({"watch":"status","every_ms":60000,"calls":[{"name":"get_status","args":{}}]})").kind,
        CommandReply::Kind::kResult);
    answer("get_status", "{}");
  };
  const std::string heard = R"(page-watch-changed {"watch":"status"})";
  const auto told = [&] {
    const auto sent = handle->sent();
    return std::count(sent.begin(), sent.end(), heard);
  };
  const auto now = [&] { return static_cast<std::uint64_t>(clock.wall_ms()); };
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"a sync error", [&] { *status->last_error.lock() = "The sync folder is not reachable."; }},
      {"the error gone", [&] { *status->last_error.lock() = std::nullopt; }},
      {"the first good sync", [&] { sync::engine_status_synced(*status, now()); }},
      {"a good sync after a failed one",
       [&] {
         status->sync_ok.store(false);
         watch_and_read();
         sync::engine_status_synced(*status, now());
       }},
  };
  for (const auto& c : cases) {
    watch_and_read();
    const auto before = told();
    c.change();
    EXPECT_TRUE(test::wait_until([&] { return told() == before + 1; }, std::chrono::seconds(10))) << c.what;
  }
  // Another good sync while the line still says "just now" rings nothing.
  const std::uint64_t rung = status->changes->load();
  clock.advance(std::chrono::milliseconds(3000));
  sync::engine_status_synced(*status, now());
  EXPECT_EQ(status->changes->load(), rung);
  clock.advance(std::chrono::milliseconds(12000));
  sync::engine_status_synced(*status, now());
  EXPECT_EQ(status->changes->load(), rung + 1);
}

TEST_F(AppCommandsFixture, AFailedCommandIsLoggedAndListedWithTheClocksTime) {
  const CommandReply r = answer("set_update_frequency", R"({"frequency":"startup"})");
  EXPECT_EQ(r.json, R"({"context":"set_update_frequency","detail":"","kind":"validation",)"
                    R"("message":"Unknown update frequency: startup","pairing":null,"retryable":false})");
  // The folder-sync service's thread logs its start on its own time: the line is looked for, not
  // expected last.
  const auto lines = log->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error: set_update_frequency: Unknown update frequency: startup"),
            lines.end());
  const auto recent = state->runtime->recent_errors->entries();
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent.back().context, "set_update_frequency");
  EXPECT_EQ(recent.back().message, "Unknown update frequency: startup");
  EXPECT_EQ(recent.back().at_ms, 1'700'000'000'000u);
}

TEST(AppCommandFamilies, TheRowsOfTheRunningServicesRegister) {
  AppCommandParts jobs;
  const ManualClock clock;
  foldersync::FolderSyncScheduler scheduler(std::nullopt, clock, nullptr);
  jobs.service_families.push_back(foldersync::foldersync_command_entries(scheduler));
  const auto with_jobs = app_command_families(jobs);
  bool found = false;
  for (const auto& family : with_jobs) found = found || family.front().name == "sync_jobs_list";
  EXPECT_TRUE(found);
  EXPECT_TRUE(commands::command_registry_from_families(with_jobs, nullptr).ok());
}

// The features reach the shell's opener through the shell service they find at start: an
// invitation opens a mail link there, and the opener's failure is the command's.
TEST_F(AppCommandsFixture, TheFeaturesOpenLinksThroughTheShellService) {
  EXPECT_EQ(answer("contact_invite", R"({"email":"ann@example.org"})").json, "null");
  ASSERT_EQ(host->opened.size(), 1u);
  EXPECT_TRUE(host->opened[0].starts_with("mailto:ann@example.org?subject=")) << host->opened[0];
  host->open_fails = true;
  const CommandReply failed = answer("contact_invite", R"({"email":"ann@example.org"})");
  EXPECT_EQ(failed.kind, CommandReply::Kind::kError) << failed.json;
  EXPECT_NE(failed.json.find("no such program"), std::string::npos) << failed.json;
}

// What start-up registers over memory parts: every name and kind is the command list's (the
// families that wait for the shell's dialogs or the engine are not here).
TEST_F(AppCommandsFixture, EveryRegisteredCommandIsListedWithItsKind) {
  const auto list = test::command_list();
  ASSERT_TRUE(list.ok()) << list.error().message();
  EXPECT_EQ(test::command_list_departures(*list, test::command_kinds_of(app->registry().entries()), true),
            std::vector<std::string>{});
  EXPECT_GT(app->registry().size(), 100u);
}

// Before the shell and the engine hand in their parts: the settings commands and get_status still
// answer, the shortcut and start at login refuse, the shell's commands are not found.
TEST(AppCommandFamilies, WithoutTheShellsAndEnginesParts) {
  test::TempDir tmp;
  auto folders = platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  auto state = app_state_new(std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::open(*folders).value()),
                             nullptr, nullptr);
  ManualClock clock;
  AppCommandParts parts;
  auto services = start_program_services(*state, parts, *folders, clock);
  auto app = AppCommands::start(*state, std::move(parts), platform::linux_thread_launcher(), clock).value();
  commands::test_support::FakeShell shell([&](commands::CommandCall c, std::function<void(CommandReply)> r) {
    app->ipc_dispatch(std::move(c), std::move(r));
  });
  auto status = shell.answer(shell.call("get_status"));
  ASSERT_TRUE(status);
  EXPECT_NE(status->json.find("\"device_id\":\"" + state->settings->snapshot()->device_id + "\""), std::string::npos)
      << status->json;
  EXPECT_NE(status->json.find(R"("running":false)"), std::string::npos);
  auto hotkey = shell.answer(shell.call("set_hotkey", R"({"enabled":true,"accel":"Ctrl+Alt+K"})"));
  ASSERT_TRUE(hotkey);
  EXPECT_EQ(hotkey->kind, CommandReply::Kind::kError);
  EXPECT_NE(hotkey->json.find("global shortcuts are not available in this session"), std::string::npos);
  auto autostart = shell.answer(shell.call("set_autostart", R"({"enabled":true})"));
  ASSERT_TRUE(autostart);
  EXPECT_NE(autostart->json.find(R"("message":"start at login is not available in this session")"), std::string::npos);
  auto quit = shell.answer(shell.call("quit_app"));
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->json, R"("Command quit_app not found")");
  // The one-shot getters need nothing; the dialog commands wait for the dialogs.
  auto tab = shell.answer(shell.call("take_pending_tab"));
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->json, "null");
  auto pick = shell.answer(shell.call("pick_folder_path"));
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->json, R"("Command pick_folder_path not found")");
  app.reset();
}

}  // namespace
}  // namespace kst::desktop::app
