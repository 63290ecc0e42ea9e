/*
 * Runs setup_hook against fakes and checks which start-up steps run, in what order, and which
 * failures end the set-up. The fakes write what they are asked to do into one journal, j, so that
 * the order across the shell, the services and the thread starters can be compared as a single
 * list. SetUp wires the fakes into env; a test then changes settings or a fake's failure text,
 * calls setup_hook, and reads the journal, the log and the app state. Labelled threads and tasks
 * are only noted, while named threads go to the thread owner.
 */
#include "desktop/app/setup_step.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/app/panic.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

using Journal = std::vector<std::string>;

// Each step writes its journal entry before it looks at its failure text, so a failing step still
// shows up as the last entry of the journal.
struct MemoryShellFacilities final : shell::ShellFacilities {
  Journal& j;
  bool window = false;
  // A text set here makes that step fail with it as the error; an empty optional lets the step
  // succeed.
  std::optional<std::string> fail_menu, fail_icon, fail_hotkey;
  explicit MemoryShellFacilities(Journal& journal) : j(journal) {}
  Status build_tray_menu(std::string_view) override {
    j.push_back("tray menu");
    if (fail_menu) return Error(*fail_menu);
    return ok_status();
  }
  void tray_menu_refresh() override { j.push_back("tray refresh"); }
  Status build_tray_icon(std::string_view id, std::string_view tooltip) override {
    j.push_back("tray icon " + std::string(id) + " " + std::string(tooltip));
    if (fail_icon) return Error(*fail_icon);
    return ok_status();
  }
  Status hotkey_register(std::string_view accel) override {
    j.push_back("hotkey " + std::string(accel));
    if (fail_hotkey) return Error(*fail_hotkey);
    return ok_status();
  }
  // The window exists only once show_main_window has run, and no other label is ever found.
  bool window_exists(std::string_view label) override { return label == "main" && window; }
  void show_main_window() override {
    j.push_back("show main window");
    window = true;
  }
  void notify(std::string_view, std::string_view) override {}
  void emit(std::string_view, std::string) override {}
};

// Stands in for the running shell: a job waiting for the display runs at once, while a posted job
// is dropped although post reports success.
struct NullHandle final : AppHandle {
  bool display_waiting() const override { return false; }
  void when_display(std::function<void()> job) override { job(); }

  std::unique_ptr<platform::GlobalHotkey> no_hotkey = platform::make_unavailable_global_hotkey();
  platform::GlobalHotkey& global_hotkey() override { return *no_hotkey; }
  bool post(std::function<void()>) override { return true; }
  void exit(int) override {}
  void remove_tray_icon(std::string_view) override {}
  void show_main_window() override {}
  void record_main_window_state() override {}
};

struct SilentWebSource final : WebOwnerEventSource {
  std::optional<::kst::web::WebOwnerEvent> try_next() override { return std::nullopt; }
  bool running() override { return false; }
  std::string status_json() override { return "{}"; }
  std::vector<std::string> take_pending_log_lines() override { return {}; }
};

// Takes each request and reports success; the fake engine start below stores one as the engine's
// command sink.
struct RunningEngine final : settings::SyncRequestSink {
  bool post(settings::SyncLoopRequest) override { return true; }
};

struct SetupFixture : ::testing::Test {
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({tmp / "home", tmp / "config", tmp / "data", {}, tmp / "state"});
  std::shared_ptr<AppState> state;
  Journal j;
  MemoryShellFacilities shell{j};
  NullHandle handle;
  platform::MemoryThreadLauncher threads;
  std::shared_ptr<ThreadOwner> owner = std::make_shared<ThreadOwner>();
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  ManualClock clock;
  std::atomic<bool> quitting{true};
  SetupEnv env;
  // The answer of the fake engine start, read when the start is called, so a test may change it up
  // to the call of setup_hook.
  Result<EngineStartOutcome> engine = EngineStartOutcome::kStarted;

  void SetUp() override {
    std::filesystem::create_directories(tmp / "config");
    state = app_state_new(std::make_shared<settings::SettingsStore>(*folders, settings::AppConfig{}), nullptr, nullptr);
    previous = set_log_sink(log);
    env.state = state;
    // The shell is a member of the fixture, so the shared pointer gets a deleter that does
    // nothing; the default one would delete an object that was never allocated on its own.
    env.shell = std::shared_ptr<shell::ShellFacilities>(&shell, [](shell::ShellFacilities*) {});
    env.clock = &clock;
    env.sleeper = owner.get();
    env.quitting = &quitting;
    env.threads = &threads;
    // Unlike the two starters below, this one passes the body on to the thread owner and writes
    // nothing to the journal.
    env.spawn_named = [this](std::string_view name, std::function<void()> body) {
      return owner->start_named(threads, name, std::move(body));
    };
    // Threads and tasks are noted, not started.
    env.spawn_labelled = [this](std::string_view label, std::function<void()>) {
      j.push_back("thread " + std::string(label));
    };
    env.spawn_task = [this](std::function<void()>) { j.push_back("task"); };
    auto& s = env.services;
    s.web_addr_watch_start = [this] { j.push_back("web addr watch"); };
    s.web_owner_events = std::make_shared<SilentWebSource>();
    s.deep_link_listen = [this](std::function<void(std::string)>) { j.push_back("deep links"); };
    // Only a successful start stores a command sink, so an error or an unconfigured engine leaves
    // that slot alone. The result is tested for an error before its value is read.
    s.start_sync_engine = [this]() -> Result<EngineStartOutcome> {
      j.push_back("engine");
      if (engine && *engine == EngineStartOutcome::kStarted)
        *state->engine.commands.lock() = std::make_shared<RunningEngine>();
      return engine;
    };
    s.autostart_apply_first_run_default = [this] { j.push_back("autostart default"); };
    s.filesend_poll_task = [] {};
    s.filesend_supervisor = [] {};
  }
  void TearDown() override { set_log_sink(previous); }
  // A fatal assertion returns only from the function it stands in, so a failed change is recorded
  // here and the calling test goes on.
  void set(std::function<void(settings::AppConfig&)> f) { ASSERT_TRUE(state->settings->change(f)); }
  // Compares whole entries: "task" does not count an entry that merely begins with that word.
  long count(const std::string& entry) const { return std::count(j.begin(), j.end(), entry); }
};

TEST_F(SetupFixture, TheStepsRunInTheirOrder) {
  ASSERT_TRUE(setup_hook(handle, env));
  // Read from the settings instead of written out, so the expected journal follows the default
  // shortcut.
  const std::string hotkey = state->settings->snapshot()->hotkey;
  // Tasks are noted without a name, so this checks their number and their place between the named
  // steps, not which task is which. Four come before the file-send supervisor, two after it, and
  // the last follows the tray icon.
  EXPECT_EQ(j,
            (Journal{"web addr watch", "thread web-owner-events", "thread mode-apply", "deep links", "engine",
                     "autostart default", "task", "task", "task", "task", "thread filesend-supervisor", "task", "task",
                     "tray menu", "tray refresh", "tray icon main-tray Kestralon", "task", "hotkey " + hotkey}));
  EXPECT_TRUE(log->contains("engine started at launch"));
  // The set-up also leaves things in the shared state for later callers: the mode-apply callback,
  // the shell's handle and the starter that heal_retry_signal uses.
  EXPECT_TRUE(*state->lan.mode_apply.lock());
  EXPECT_TRUE(*state->shell.handle.lock());
  EXPECT_TRUE(*state->runtime->heal_retry_starter.lock());
}

TEST_F(SetupFixture, WhenTheMainWindowOpens) {
  struct Case {
    const char* name;
    Result<EngineStartOutcome> engine;
    bool was_open;
    long shows;
    std::vector<std::string> lines;  // lines the log holds
    bool restores;
    bool retries = false;  // the failed start is tried again in the background
  };
  // The first run has was_open set as well, so opening the setup window and restoring the old one
  // would give two shows if both ran. One show and no restore line prove that only the first
  // happens.
  const std::vector<Case> cases = {
      // Shown once each: a second show only wrote "opening settings window" again.
      {"first run", EngineStartOutcome::kNotConfigured, true, 1, {"not configured yet; opening setup window"}, false},
      {"engine error",
       Error("vault unreadable"),
       false,
       1,
       {"error: engine start: vault unreadable; opening window"},
       false,
       true},
      {"normal, was closed", EngineStartOutcome::kStarted, false, 0, {"engine started at launch"}, false},
      {"normal, was open",
       EngineStartOutcome::kStarted,
       true,
       1,
       {"engine started at launch", "restoring the main window: it was open at the last exit"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds a new state and settings store for each case, so the settings changed in one round do
    // not reach the next.
    SetUp();
    j.clear();
    // The fake window stays open once shown, so it is closed again before each round.
    shell.window = false;
    engine = c.engine;
    set([&](settings::AppConfig& cfg) { cfg.main_window_open = c.was_open; });
    ASSERT_TRUE(setup_hook(handle, env));
    EXPECT_EQ(count("show main window"), c.shows);
    for (const auto& line : c.lines) EXPECT_TRUE(log->contains(line)) << line;
    // The same log serves all rounds, so the only case that restores the window has to stay last;
    // its line would otherwise still be found in a later round.
    EXPECT_EQ(log->contains("restoring the main window"), c.restores);
    // Only a failed start is tried again; an engine that is not configured gets no retry thread.
    EXPECT_EQ(count("thread engine-start-retry"), c.retries ? 1 : 0);
    TearDown();
  }
}

TEST_F(SetupFixture, HotkeyDisabledOrTaken) {
  set([](settings::AppConfig& c) { c.hotkey_enabled = false; });
  ASSERT_TRUE(setup_hook(handle, env));
  // Looks for the prefix, since the entry also holds the shortcut; a disabled hotkey must not be
  // registered under any text.
  EXPECT_EQ(std::count_if(j.begin(), j.end(), [](const std::string& e) { return e.rfind("hotkey", 0) == 0; }), 0);

  j.clear();
  set([](settings::AppConfig& c) {
    c.hotkey_enabled = true;
    c.hotkey = "Ctrl+Alt+K";
  });
  shell.fail_hotkey = "the shortcut is taken by another program";
  // A refused shortcut is logged as an error but the set-up still succeeds, in contrast to a tray
  // failure.
  ASSERT_TRUE(setup_hook(handle, env));
  EXPECT_TRUE(log->contains("error: register hotkey 'Ctrl+Alt+K': the shortcut is taken by another program"));
  EXPECT_EQ(count("tray icon main-tray Kestralon"), 1);
}

// Without a display the headless facilities have no shortcut and say so with the settings' own
// answer; the start takes that as the expected state it is: one plain line, no "error:" line.
TEST_F(SetupFixture, AHeadlessStartHasNoHotkeyAndLogsNoError) {
  set([](settings::AppConfig& c) {
    c.hotkey_enabled = true;
    c.hotkey = "Ctrl+Alt+K";
  });
  const std::shared_ptr<shell::ShellFacilities> headless = shell::make_headless_shell_facilities(handle);
  const Status answer = headless->hotkey_register("Ctrl+Alt+K");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().to_string(), "global shortcuts are not available in this session");
  EXPECT_TRUE(platform::hotkeys_unavailable_is(answer.error()));
  // The settings take their answer from this object, so both texts are compared to keep the two
  // paths from drifting apart.
  Status settings_answer = platform::make_unavailable_global_hotkey()->register_accelerator("Ctrl+Alt+K", [] {});
  EXPECT_EQ(settings_answer.error().to_string(), answer.error().to_string());

  env.shell = headless;
  ASSERT_TRUE(setup_hook(handle, env));
  EXPECT_TRUE(log->contains("hotkey 'Ctrl+Alt+K' not registered: global shortcuts are not available in this session"));
  EXPECT_FALSE(log->contains("error:")) << "an expected missing shortcut is no error";
}

TEST_F(SetupFixture, ATrayFailureEndsTheSetUpAfterTheEarlierStepsRan) {
  shell.fail_icon = "no status area";
  auto st = setup_hook(handle, env);
  // The error comes back unchanged, and the hotkey step that would follow the icon is never
  // reached.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().to_string(), "no status area");
  EXPECT_EQ(count("task"), 6);  // five periodic tasks and the file-send poll; the tray refresh never started
  EXPECT_EQ(count("thread filesend-supervisor"), 1);
  EXPECT_EQ(j.back(), "tray icon main-tray Kestralon");

  // The shell stops the program on it.
  std::vector<std::string> panics;
  // The hook collects the payloads, and the earlier hook is put back after the throw so that later
  // tests do not report into this local vector.
  auto prior = set_panic_hook([&](const PanicInfo& p) { panics.push_back(p.payload); });
  j.clear();
  // The same failure now becomes a panic, whose payload puts a fixed prefix before the error text.
  EXPECT_THROW(setup_hook_or_panic(handle, env), PanicUnwind);
  set_panic_hook(prior);
  EXPECT_EQ(panics, (std::vector<std::string>{"Failed to setup app: no status area"}));

  j.clear();
  // With the menu failing, the tray refresh and the icon are not even tried, so the menu is the
  // last entry.
  shell.fail_icon.reset();
  shell.fail_menu = "menu";
  EXPECT_FALSE(setup_hook(handle, env));
  EXPECT_EQ(j.back(), "tray menu");
}

// A clip from another device marks a retry due and, through the trigger the set-up stored, starts
// the retry thread, only while the vault-trust notice says "no_proof".
TEST_F(SetupFixture, AClipFromAnotherDeviceStartsTheHealRetryOnlyForNoProof) {
  std::atomic<int> retries{0};
  // Holds the first retry open until release is set, so that the whole burst below falls while it
  // runs. The future is shared because std::function needs a callable that can be copied.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  env.services.vault_heal_retry_if_no_proof = [&retries, released] {
    retries++;
    released.wait();
  };
  heal_retry_signal(*state->runtime);  // before the set-up: nothing to pull
  // The exchange both checks the mark and clears it, so the check further down can only see a mark
  // set by the later signals.
  EXPECT_TRUE(state->runtime->heal_retry_flag.exchange(false));
  ASSERT_TRUE(setup_hook(handle, env));

  // Neither a missing notice nor one with another reason starts a retry, but both signals still
  // leave the mark set.
  heal_retry_signal(*state->runtime);  // no notice
  *state->runtime->vault_trust_notice.lock() = vault::VaultTrustNotice{"stale_key", ""};
  heal_retry_signal(*state->runtime);
  EXPECT_EQ(retries, 0);
  EXPECT_TRUE(state->runtime->heal_retry_flag.load());

  // A burst of clips while one retry runs starts no second one.
  *state->runtime->vault_trust_notice.lock() = vault::VaultTrustNotice{"no_proof", ""};
  for (int i = 0; i < 5; ++i) heal_retry_signal(*state->runtime);
  // The retry runs on its own thread, so the test has to wait for the count instead of reading it
  // right after the signals.
  EXPECT_TRUE(test::wait_until([&] { return retries == 1; }, std::chrono::seconds(10)));
  release.set_value();
  // The retry must have ended before the next signal, because a running one would keep a second
  // from starting and the refusal below would never show.
  EXPECT_TRUE(test::wait_until([&] { return !state->runtime->heal_retry_running->load(); }, std::chrono::seconds(10)));
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(threads.last_spec.name, "vault-heal-retry");

  // The notice still says "no_proof", so this signal does try to start a thread; the launcher
  // turns it down and only a warning results.
  threads.refuse = true;
  heal_retry_signal(*state->runtime);
  EXPECT_TRUE(log->contains("warn: could not start the vault self-heal retry thread"));
}

}  // namespace
}  // namespace kst::desktop::app
