/*
 * Tests start-up at two levels. The first fixture opens a real settings store in a temporary
 * folder and calls single steps: reporting an earlier crash and copying the self-heal notice. The
 * second runs the whole of app_main with in-memory folders, threads and instance guard, and
 * replaces the shell through ShellParts. Its test shells call commands from inside run(), the way
 * pages would, and hand the replies back to the test through references. Failures are read from
 * the exit code, the log file and the crash marker.
 */
#include "desktop/app/startup.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/app/crash_marker.hpp"
#include "desktop/app/diagnostics_source.hpp"
#include "desktop/app/setup_step.hpp"
#include "desktop/app/shutdown.hpp"
#include "desktop/diagnostics/report_scrub.hpp"
#include "desktop/peerbook/peer_book.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/shell/tray_actions.hpp"
#include "desktop/updater/update_failure.hpp"
#include "desktop/updater/updater.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/memory/program_file_memory.hpp"
#include "platform/memory/single_instance_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "platform/memory/tray_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

struct StartupFixture : ::testing::Test {
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.home = tmp / "home", .config = tmp / "config", .data = tmp / "data"});
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  std::shared_ptr<AppState> state;

  void SetUp() override {
    // Installed before the store opens, so lines logged while opening it would be caught too. The
    // tests compare the whole log, so such a line would fail them.
    previous = set_log_sink(log);
    auto store = settings::SettingsStore::open(*folders);
    ASSERT_TRUE(store.ok()) << store.error().to_string();
    state = app_state_new(std::shared_ptr<settings::SettingsStore>(std::move(store).value()), nullptr, nullptr);
  }
  void TearDown() override { set_log_sink(previous); }
};

// The names hidden are the settings' and the remembered peers', which the peer book holds.
TEST_F(StartupFixture, APreviousCrashIsLoggedScrubbedAndKept) {
  // The device name is changed through the store, as the scrubbing takes this computer's name from
  // the state's settings.
  ASSERT_TRUE(state->settings->change([](settings::AppConfig& c) { c.device_name = "Annas-Laptop"; }).ok());
  peerbook::PeerBook book;
  book.peers["0b0b0b0b"].name = "Bob's Desk";
  const auto dir = settings::config_dir(*folders);
  ASSERT_TRUE(dir.ok());
  // The book has to be on disk: remembered_peer_names is given only the folders and reads the
  // peers from there.
  ASSERT_TRUE(peerbook::peer_book_save(peerbook::peer_book_path(dir.value()), book).ok());
  const auto marker = tmp / "data" / "crash.json";
  std::filesystem::create_directories(marker.parent_path());
  // The backtrace carries the three things to hide: the home folder, this device's name and a
  // peer's name. The second line, "  at <home>/src/Annas-Laptop.cpp:3", is expected as "at
  // ~/src/<label>.cpp:3", with its indent gone.
  CrashInfo info{1, "boom at f.cpp:1",
                 "0: main\n  at " + (tmp / "home").string() + "/src/Annas-Laptop.cpp:3\n1: sending to Bob's Desk\n",
                 "0.21.56"};
  test::write_file(marker, json::record_encode_pretty(info));
  startup_report_previous_crash(*state, marker, tmp / "home", remembered_peer_names(*folders));
  // Each line of the backtrace becomes a log line of its own. The panic message "boom at f.cpp:1"
  // is not among them; the first line gives only the version.
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{
                "previous run ended in a panic (v0.21.56); a report is offered",
                "crash backtrace: 0: main",
                "crash backtrace: at ~/src/" + diagnostics::anonymous_device_label("Annas-Laptop") + ".cpp:3",
                "crash backtrace: 1: sending to " + diagnostics::anonymous_device_label("Bob's Desk"),
            }));
  // The marker is used up by the report, so the next start does not offer the same crash again.
  EXPECT_FALSE(std::filesystem::exists(marker));
  // Scrubbing touches the log lines only. The record kept in the state still equals what the
  // marker held, real names included.
  EXPECT_EQ(*state->runtime->crash.lock(), info);
}

TEST_F(StartupFixture, NoMarkerIsSilent) {
  startup_report_previous_crash(*state, tmp / "data" / "crash.json", std::nullopt, {});
  EXPECT_TRUE(log->lines().empty());
  EXPECT_FALSE(state->runtime->crash.lock()->has_value());
}

TEST_F(StartupFixture, OnlyKnownSelfHealKindsBecomeTheNotice) {
  // Each pair is a kind and whether it should be shown. The notice is emptied at the top of each
  // round, otherwise one left by "vault_entry" would make "something_else" look accepted.
  for (const auto& [what, kept] : std::vector<std::pair<std::string, bool>>{{"identity", true},
                                                                            {"device_list_backup", true},
                                                                            {"dedupe", true},
                                                                            {"vault_entry", true},
                                                                            {"something_else", false}}) {
    *state->runtime->selfheal_notice.lock() = std::nullopt;
    ASSERT_TRUE(state->settings
                    ->change([&, w = what](settings::AppConfig& c) {
                      c.pending_selfheal = settings::SelfHealRecord{7, w, "It fixed something."};
                    })
                    .ok());
    // Reads the record just saved in the settings. An unknown kind is no error: the notice simply
    // stays empty.
    startup_copy_pending_selfheal(*state);
    EXPECT_EQ(state->runtime->selfheal_notice.lock()->has_value(), kept) << what;
  }
}

}  // namespace
}  // namespace kst::desktop::app

namespace kst::desktop::app {
namespace {

// Holds what app_main needs from outside, all in memory or in the temporary folder. The log sink
// and the panic hook are global to the process, so they are saved here and put back after each
// test.
struct AppMainFixture : ::testing::Test {
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.home = tmp / "home", .config = tmp / "config", .data = tmp / "data"});
  // Each test gets a singleton world of its own, so the guard meets no other instance, not even
  // one from an earlier test.
  std::unique_ptr<platform::SingleInstance> guard =
      platform::make_memory_single_instance(std::make_shared<platform::MemorySingletonWorld>());
  platform::MemoryThreadLauncher threads;
  StartupEnv env;
  ShellParts parts;
  std::shared_ptr<LogSink> previous_sink;
  PanicHook previous_hook;

  void SetUp() override {
    previous_sink = set_log_sink(nullptr);
    previous_hook = set_panic_hook(nullptr);
    env.folders = folders.get();
    env.clock = &system_clock();
    env.guard = guard.get();
    env.threads = &threads;
    env.args = {"/usr/bin/kestralon"};
    // The default shell cannot be built. A test that wants app_main to get as far as run() must
    // replace this function first.
    parts.build = [](shell::ShellBuilder, const shell::AppContext&) -> Result<std::unique_ptr<shell::DesktopShell>> {
      return Error("no display");
    };
  }
  void TearDown() override {
    set_log_sink(previous_sink);
    set_panic_hook(previous_hook);
  }
  // Reads the log file from the data folder, which app_main writes itself, so it also serves as
  // the explanation when an exit code is wrong.
  std::string log_text() { return test::read_file(tmp / "data" / "logs" / "kestralon.log"); }
};

// A shell that, once running, calls the pages' commands through the invoke start-up gave it and
// keeps their answers in `answers`.
class InvokingShell final : public shell::DesktopShell, public AppHandle {
 public:
  bool display_waiting() const override { return false; }
  void when_display(std::function<void()> job) override { job(); }

 public:
  std::unique_ptr<platform::GlobalHotkey> no_hotkey = platform::make_unavailable_global_hotkey();
  platform::GlobalHotkey& global_hotkey() override { return *no_hotkey; }
  InvokingShell(shell::ShellBuilder b, std::vector<commands::CommandReply>& answers)
      : builder_(std::move(b)), answers_(answers) {}
  AppHandle& handle() override { return *this; }
  // There is no event loop here: the callback for run events is ignored, and the shell returns
  // once its three calls are answered.
  int run(const std::function<bool(AppHandle&, const RunEvent&)>&) override {
    const std::pair<const char*, const char*> calls[] = {
        {"get_status", "{}"}, {"set_paused", R"({"paused":true})"}, {"get_peers", "{}"}};
    for (auto [name, args] : calls) {
      // The promise is shared with the reply callback. If the wait below gives up and run()
      // returns, a late reply still has a live promise to fill.
      auto answered = std::make_shared<std::promise<commands::CommandReply>>();
      auto future = answered->get_future();
      builder_.invoke(commands::CommandCall{name, json::parse(args).value(), "main"},
                      [answered](commands::CommandReply r) { answered->set_value(std::move(r)); });
      // 99 stands for "no answer in ten seconds". It makes the test's comparison with kExitOk fail
      // instead of hanging the run.
      if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 99;
      answers_.push_back(future.get());
    }
    return kExitOk;
  }
  // With no loop to run it, a posted job is refused and dropped.
  bool post(std::function<void()>) override { return false; }
  void exit(int) override {}
  void remove_tray_icon(std::string_view) override {}
  void show_main_window() override {}
  void record_main_window_state() override {}

 private:
  shell::ShellBuilder builder_;
  // Refers to the test's own vector, which has to outlive app_main. That is how the replies can be
  // read after the shell is gone.
  std::vector<commands::CommandReply>& answers_;
};

TEST_F(AppMainFixture, TheShellsInvokeReachesTheCommands) {
  std::vector<commands::CommandReply> answers;
  parts.build = [&](shell::ShellBuilder b, const shell::AppContext&) -> Result<std::unique_ptr<shell::DesktopShell>> {
    // Checked before the shell is made, so a missing invoke shows up as a failed build with its
    // own message rather than as a call to an empty function.
    if (!b.invoke) return Error("start-up gave the shell no invoke");
    return std::unique_ptr<shell::DesktopShell>(std::make_unique<InvokingShell>(std::move(b), answers));
  };
  ASSERT_EQ(app_main(env, parts), kExitOk) << log_text();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].kind, commands::CommandReply::Kind::kResult);
  // rfind with position 0 finds a match only at the very start, so this asks whether the JSON
  // begins with the version field, whatever its value.
  EXPECT_EQ(answers[0].json.rfind(R"({"app_version":")", 0), 0u) << answers[0].json;
  // set_paused has nothing to return, which reaches the page as the JSON value null. The effect is
  // checked in the file below.
  EXPECT_EQ(answers[1].json, "null");
  EXPECT_EQ(answers[2].json, "[]");  // no mesh runs
  // The pause reached config.json.
  EXPECT_NE(test::read_file(tmp / "config" / "config.json").find(R"("paused": true)"), std::string::npos);
}

// A shell that runs the set-up step, then asks for what the pages read (the status, unless told).
class SetUpShell final : public shell::DesktopShell, public AppHandle {
 public:
  bool display_waiting() const override { return false; }
  void when_display(std::function<void()> job) override { job(); }

 public:
  std::unique_ptr<platform::GlobalHotkey> no_hotkey = platform::make_unavailable_global_hotkey();
  platform::GlobalHotkey& global_hotkey() override { return *no_hotkey; }
  SetUpShell(shell::ShellBuilder b, std::string& status, std::string command = "get_status")
      : builder_(std::move(b)), status_(status), command_(std::move(command)) {}
  AppHandle& handle() override { return *this; }
  int run(const std::function<bool(AppHandle&, const RunEvent&)>&) override {
    // The set-up step has to run before the command is sent: the tests look at what it leaves
    // behind, such as the updater's builder and the tray's items.
    builder_.setup_hook(*this);
    auto answered = std::make_shared<std::promise<commands::CommandReply>>();
    auto future = answered->get_future();
    builder_.invoke(commands::CommandCall{command_, json::parse("{}").value(), "main"},
                    [answered](commands::CommandReply r) { answered->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 99;
    // Keeps only the reply's JSON, not its kind, so an error reply also ends in kExitOk and shows
    // up in the caller's check of the text.
    status_ = future.get().json;
    return kExitOk;
  }
  bool post(std::function<void()>) override { return false; }
  void exit(int) override {}
  void remove_tray_icon(std::string_view) override {}
  void show_main_window() override {}
  void record_main_window_state() override {}

 private:
  shell::ShellBuilder builder_;
  std::string& status_;
  std::string command_;
};

// What the program reads of the application context is the context's: the version the pages show
// is its package's, and the set-up's updater takes its endpoints from its plug-in configuration.
TEST_F(AppMainFixture, ThePagesVersionAndTheUpdatersEndpointsComeFromTheContext) {
  parts.program_file = std::make_shared<platform::MemoryProgramFile>();
  parts.generate_context = []() -> Result<shell::AppContext> {
    // Starts from the real context and changes only the fields under test. A failure to generate
    // it is passed on as it is.
    auto ctx = generate_app_context();
    if (!ctx) return ctx;
    ctx->package.version_major = 9;
    ctx->package.version_minor = 8;
    ctx->package.version_patch = 7;
    // Replaces the whole plug-in configuration. The endpoint is plain http on purpose, as that
    // gives a failure the test can recognise.
    ctx->plugins =
        json::parse(R"({"deep-link":{},"updater":{"endpoints":["http://127.0.0.1:9/latest.json"],"pubkey":""}})")
            .value();
    return ctx;
  };
  std::function<Result<std::unique_ptr<updater::Updater>>()> build_updater;
  // Copies the builder out of the set-up's environment, so the test can call it after app_main has
  // returned.
  parts.setup_services = [&](AppHandle&, SetupEnv& setup) { build_updater = setup.update.build_updater; };
  std::string status;
  parts.build = [&](shell::ShellBuilder b, const shell::AppContext&) -> Result<std::unique_ptr<shell::DesktopShell>> {
    return std::unique_ptr<shell::DesktopShell>(std::make_unique<SetUpShell>(std::move(b), status));
  };
  ASSERT_EQ(app_main(env, parts), kExitOk) << log_text();
  // Package numbers 9, 8 and 7 must come out as "9.8.7". The comma in the prefix makes sure
  // nothing follows the patch number.
  EXPECT_EQ(status.rfind(R"({"app_version":"9.8.7",)", 0), 0u) << status;
  ASSERT_TRUE(build_updater);
  auto built = build_updater();
  // Failing is the expected outcome: the kind of failure shows which endpoint the updater was
  // given.
  ASSERT_FALSE(built.ok());
  // The context's endpoint is there, and it is not https; the build itself names none.
  EXPECT_EQ(updater::updater_failure_of(built.error()).kind, updater::UpdaterFailureKind::kInsecureEndpoint)
      << built.error().to_string();
}

// A diagnostics source with nothing to tell: the service fills in the version itself.
struct BlankDiagnosticsSource final : diagnostics::DiagnosticsSource {
  std::optional<diagnostics::LanView> lan() override { return std::nullopt; }
  std::optional<mesh::PeerSyncSummary> device_health() override { return std::nullopt; }
  // An empty snapshot carries no version, so one found in the reply cannot have come from this
  // source.
  diagnostics::DiagnosticsSnapshot snapshot() override { return {}; }
  std::string log_tail(std::size_t) override { return {}; }
  std::vector<std::string> peer_names() override { return {}; }
  std::optional<std::filesystem::path> home() override { return std::nullopt; }
  std::optional<diagnostics::PreviousCrash> previous_crash() override { return std::nullopt; }
  Status clipboard_put(std::string_view) override { return ok_status(); }
  std::vector<diagnostics::RecentLogEntry> recent_problems() override { return {}; }
};

// The diagnostics record and the tray's first line name the context's version, as the pages do.
TEST_F(AppMainFixture, TheDiagnosticsAndTheTrayNameTheContextsVersion) {
  parts.generate_context = []() -> Result<shell::AppContext> {
    auto ctx = generate_app_context();
    if (!ctx) return ctx;
    ctx->package.version_major = 9;
    ctx->package.version_minor = 8;
    ctx->package.version_patch = 7;
    return ctx;
  };
  // Only the diagnostics source is supplied; the other command parts keep their defaults.
  parts.commands = [](const std::shared_ptr<AppState>&) {
    AppCommandParts p;
    p.diagnostics = std::make_shared<BlankDiagnosticsSource>();
    return p;
  };
  // Declared outside app_main, so its items can still be read after the run has ended.
  platform::MemoryTray tray;
  parts.shell_facilities = [&tray](AppHandle& handle, const std::shared_ptr<AppState>& state) {
    shell::WindowedShellEnv w;
    w.handle = &handle;
    // Points at the shell part of the state but shares ownership of the whole AppState, so the
    // state cannot go away while the tray's side uses it.
    w.state = std::shared_ptr<shell::ShellState>(state, &state->shell);
    w.settings = state->settings;
    w.tray = &tray;
    // Runs the work at once on the calling thread, so whatever is spawned has finished by the time
    // spawn returns.
    w.spawn = [](std::function<void()> body) { body(); };
    w.actions = shell::make_program_tray_actions({state->settings, {}, {}, w.spawn});
    return shell::make_windowed_shell_facilities(std::move(w));
  };
  std::string diagnostics;
  parts.build = [&](shell::ShellBuilder b, const shell::AppContext&) -> Result<std::unique_ptr<shell::DesktopShell>> {
    // The same shell as in the test above, told to ask for "diagnostics" instead of the status.
    return std::unique_ptr<shell::DesktopShell>(std::make_unique<SetUpShell>(std::move(b), diagnostics, "diagnostics"));
  };
  ASSERT_EQ(app_main(env, parts), kExitOk) << log_text();
  EXPECT_NE(diagnostics.find(R"("appVersion":"9.8.7")"), std::string::npos) << diagnostics;
  // Asserted first, as the next line reads through the result and needs the item to exist.
  ASSERT_TRUE(tray.item("version"));
  EXPECT_EQ(tray.item("version")->spec.label, "Kestralon v9.8.7");
}

TEST_F(AppMainFixture, ContextAndBuildFailuresGiveTheirExitCodes) {
  int context_threads = 0;  // started with the context's 8 MiB stack
  // Used here as a counter: it sees the spec of each thread about to start, adds 1 when the stack
  // size is the context's, and refuses none.
  threads.refuse_when = [&](const platform::ThreadSpec& spec) {
    context_threads += spec.stack_bytes == kContextStackBytes ? 1 : 0;
    return false;
  };
  EXPECT_EQ(app_main(env, parts), kExitFailure);  // the shell could not be built
  const std::string text = log_text();
  const auto at = [&](const std::string& s) { return text.find(s); };
  // Compares positions in the log text, which pins the order of start-up: version, clipboard
  // backend, sweep of old files, and only then the failed build.
  EXPECT_LT(at(" kestralon-desktop v0.21.56 starting\n"), at(" clipboard backend: native\n"));
  EXPECT_LT(at(" clipboard backend: native\n"), at(" swept 0 materialized files\n"));
  EXPECT_LT(at(" swept 0 materialized files\n"), at(" error: no display\n"));
  EXPECT_EQ(context_threads, 1);

  // A context that cannot be generated gives the panic exit code as a return value, unlike a build
  // failure, which gives kExitFailure.
  parts.generate_context = []() -> Result<shell::AppContext> { return Error("assets missing"); };
  EXPECT_EQ(app_main(env, parts), kExitPanic);

  // The services' own threads start; the context's thread is the one refused.
  threads.refuse_when = [](const platform::ThreadSpec& spec) { return spec.stack_bytes == kContextStackBytes; };
  std::string what;
  // A refused context thread does not come back as an exit code: the panic leaves app_main as an
  // exception, so the test has to catch it.
  try {
    (void)app_main(env, parts);
  } catch (const PanicUnwind& u) {
    what = u.what();
  }
  // Only the start is compared, since the text goes on with a place in the source that may move.
  EXPECT_EQ(what.rfind("unable to create thread with 8MiB stack at ", 0), 0u) << what;
  auto marker = crash_marker_take(tmp / "data" / "crash.json");
  ASSERT_TRUE(marker);
  // The marker holds the same text as the exception, so the next start reports the panic that
  // really ended this run.
  EXPECT_EQ(marker->message, what);
}

// Runs in one process (as the tests make them) do not inherit each other's state: each run starts
// as no quit and installs its own panic hook, so its panic leaves the marker in its own folder,
// and the hook goes with the run.
TEST_F(AppMainFixture, EachRunHasItsOwnPanicHookAndStartsAsNoQuit) {
  app_quitting().store(true);  // as an earlier run's quit leaves it
  // The services' own threads start; the context's thread is the one refused.
  threads.refuse_when = [](const platform::ThreadSpec& spec) { return spec.stack_bytes == kContextStackBytes; };
  // Two runs in a row: the second finds the process as the first left it and must still panic the
  // same way and write its own marker.
  for (int run = 0; run < 2; ++run) {
    EXPECT_THROW((void)app_main(env, parts), PanicUnwind);
    auto marker = crash_marker_take(tmp / "data" / "crash.json");
    ASSERT_TRUE(marker) << "run " << run;
    EXPECT_EQ(marker->message.rfind("unable to create thread", 0), 0u) << marker->message;
  }
  // set_panic_hook returns the hook it replaces. An empty one means the last run removed its own
  // and restored what the fixture had set.
  EXPECT_FALSE(static_cast<bool>(set_panic_hook(nullptr)));  // the fixture's empty hook is back
}

}  // namespace
}  // namespace kst::desktop::app
