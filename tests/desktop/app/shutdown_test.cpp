/*
 * Drives the quit and exit paths against fakes that write what happens to them into one shared
 * journal. The fixture places a fake engine, a fake shared files runtime and a fake web access in
 * a real AppState, and the tests compare the journal with the expected order. Posted jobs wait in
 * the fake handle until a test runs them, which keeps the loop's work apart from the quit itself.
 * The web access also holds a keep-awake handle, so the inhibitor's count shows whether it was
 * really stopped.
 */
#include "desktop/app/shutdown.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/app/keep_awake.hpp"
#include "desktop/app/panic.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/memory/sleep_inhibitor_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/child_process.hpp"

namespace kst::desktop::app {
namespace {

using StopJournal = std::shared_ptr<Guarded<std::vector<std::string>>>;
// The fakes share one journal, so its order is the order of calls across them, not per fake. The
// lock lasts for the one append.
void note(const StopJournal& j, std::string what) { j->lock()->push_back(std::move(what)); }

struct FakeHandle final : AppHandle {
  bool display_waiting() const override { return false; }
  void when_display(std::function<void()> job) override { job(); }

  std::unique_ptr<platform::GlobalHotkey> no_hotkey = platform::make_unavailable_global_hotkey();
  platform::GlobalHotkey& global_hotkey() override { return *no_hotkey; }
  StopJournal j;
  bool loop_open = true;
  std::vector<std::function<void()>> jobs;
  // Accepted jobs are only queued, and the test decides when the loop "runs" them. With loop_open
  // false the job is dropped and the caller is told so by the false.
  bool post(std::function<void()> job) override {
    if (!loop_open) return false;
    jobs.push_back(std::move(job));
    return true;
  }
  // Only notes the code and returns, so the test process lives on and can look at what follows the
  // exit call.
  void exit(int code) override { note(j, "exit " + std::to_string(code)); }
  void remove_tray_icon(std::string_view id) override { note(j, "tray removed " + std::string(id)); }
  void show_main_window() override {}
  void record_main_window_state() override { note(j, "window state recorded"); }
};

struct FakeEngine final : settings::SyncRequestSink {
  StopJournal j;
  bool post(settings::SyncLoopRequest r) override {
    // Other requests are accepted without a note, so the journal holds nothing of the engine but
    // its shutdown.
    if (std::holds_alternative<settings::ShutdownRequest>(r)) note(j, "engine shutdown");
    return true;
  }
};

struct FakeShared final : SharedFilesRuntime {
  StopJournal j;
  void stop() override { note(j, "shared files stopped"); }
};

// Web access holds the computer awake until it stops, as the web service does.
struct FakeWeb final : WebAccess {
  StopJournal j;
  std::optional<KeepAwakeHandle> hold;
  bool running() const override { return true; }
  void stop() override {
    note(j, "web stopped");
    hold.reset();
  }
};

struct ShutdownFixture : ::testing::Test {
  StopJournal j = std::make_shared<Guarded<std::vector<std::string>>>();
  std::shared_ptr<AppState> state;
  FakeHandle handle;
  platform::MemorySleepInhibitor inhibitor;
  platform::MemoryThreadLauncher threads;

  void SetUp() override {
    handle.j = j;
    auto web = std::make_shared<FakeWeb>();
    web->j = j;
    // Taken through the in-memory inhibitor, so the count is 1 before a test starts and falls to 0
    // only once the web access lets go of it.
    web->hold = keep_awake_start(inhibitor, threads, kKeepAwakeWebReason);
    state = app_state_new(nullptr, web, nullptr);
    auto engine = std::make_shared<FakeEngine>();
    engine->j = j;
    *state->engine.commands.lock() = engine;
    auto shared = std::make_shared<FakeShared>();
    shared->j = j;
    *state->web.shared_files.lock() = shared;
    ASSERT_EQ(inhibitor.active(), 1);
  }
  // Returns a copy made under the lock, so a later note does not change what a test is comparing.
  std::vector<std::string> journal() { return *j->lock(); }
};

TEST_F(ShutdownFixture, TrayQuitStopsInOrderAndTheExitEventsFindTheServicesGone) {
  tray_quit(handle, state.get());
  EXPECT_TRUE(app_quitting().load());
  // The release is polled for up to ten seconds, as the count need not have reached 0 when
  // tray_quit returns.
  EXPECT_TRUE(test::wait_until([&] { return inhibitor.active() == 0; }, std::chrono::seconds(10)));
  ASSERT_EQ(handle.jobs.size(), 1u);
  handle.jobs[0]();  // the posted tray removal, on the loop
  // The tray removal comes after "exit 0" because the quit only posts it, and the test ran the job
  // after the quit had returned.
  EXPECT_EQ(journal(), (std::vector<std::string>{"engine shutdown", "shared files stopped", "web stopped", "exit 0",
                                                 "tray removed main-tray"}));
  j->lock()->clear();
  // A request that carries a code, here 0, is a real quit and is let through: false means not
  // refused.
  EXPECT_FALSE(app_run_event(handle, state.get(), RunEvent{RunEventKind::kExitRequested, 0}));
  EXPECT_FALSE(app_run_event(handle, state.get(), RunEvent{RunEventKind::kExit, std::nullopt}));
  // Shared files and web access are asked again (each ignores a stop while stopped); the engine is
  // gone.
  EXPECT_EQ(journal(), (std::vector<std::string>{"shared files stopped", "web stopped", "tray removed main-tray",
                                                 "window state recorded", "shared files stopped", "web stopped"}));
}

TEST_F(ShutdownFixture, ClosingTheLastWindowIsRefusedAndStopsNothing) {
  // No code means the request came from the last window closing, and true refuses it. The journal
  // and the hold must then be untouched.
  EXPECT_TRUE(app_run_event(handle, state.get(), RunEvent{RunEventKind::kExitRequested, std::nullopt}));
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(inhibitor.active(), 1);
}

TEST_F(ShutdownFixture, StopBackgroundServicesStopsTheEngineAndCanRunTwice) {
  stop_background_services(*state);
  // Shared files goes before the engine here, the other way round from the tray's quit, and web
  // access is not asked.
  EXPECT_EQ(journal(), (std::vector<std::string>{"shared files stopped", "engine shutdown"}));
  stop_background_services(*state);
  // Only shared files is asked again: its handle stays, so a later reset stops the runtime a
  // command made in between.
  EXPECT_EQ(journal().size(), 3u);
  EXPECT_EQ(journal().back(), "shared files stopped");
  EXPECT_EQ(inhibitor.active(), 1);  // web access keeps its hold: the process goes on
}

TEST_F(ShutdownFixture, AClosedEventLoopIsLogged) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  handle.loop_open = false;
  quit_app(handle, nullptr);
  // The old sink is put back before the checks, since the fixture has no teardown that would do
  // it. With no state there are no services to stop, so "exit 0" stands alone in the journal.
  set_log_sink(previous);
  EXPECT_EQ(log->lines(), std::vector<std::string>{"shutdown: the event loop was already closed"});
  EXPECT_EQ(journal(), std::vector<std::string>{"exit 0"});
}

}  // namespace
}  // namespace kst::desktop::app
