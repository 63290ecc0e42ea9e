/*
 * Tests AppShellCommandHost, the object behind the shell commands, with a manual clock, a memory
 * log and a URL opener that records instead of opening. The host is built before the shell is
 * ready, so its handle and its updater arrive later; the tests call it before and after each
 * arrives. Results are read from the host, the recording handle, the opener and the log.
 */
#include "desktop/app/shell_command_host.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/app/log_file.hpp"
#include "desktop/app/panic.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/memory/url_opener_memory.hpp"
#include "tests/desktop/app/inline_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

// Records exit codes and removed tray icons, so that a quit can be observed without ending the
// test program.
class HostTestHandle final : public test_support::InlineAppHandle {
 public:
  void exit(int code) override { exits.push_back(code); }
  void remove_tray_icon(std::string_view id) override { removed.emplace_back(id); }
  std::vector<int> exits;
  std::vector<std::string> removed;
};

struct ShellCommandHostTest : ::testing::Test {
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.home = tmp / "home", .config = tmp / "config", .data = tmp / "data"});
  ManualClock clock{1'700'000'000'000};
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  std::shared_ptr<AppState> state;
  // Points into the opener that the host owns, so it may be used only while the host lives.
  platform::MemoryUrlOpener* opener = nullptr;
  std::unique_ptr<AppShellCommandHost> host;

  void SetUp() override {
    previous = set_log_sink(log);
    state = app_state_new(std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::open(*folders).value()),
                          nullptr, nullptr);
    auto o = std::make_unique<platform::MemoryUrlOpener>();
    // The pointer has to be taken before the move, which leaves o empty.
    opener = o.get();
    host = std::make_unique<AppShellCommandHost>(state, clock, std::move(o));
  }
  void TearDown() override { set_log_sink(previous); }
};

TEST_F(ShellCommandHostTest, OnlyTheMainPagesPulseIsKeptWithItsArrivalTime) {
  diagnostics::Pulse pulse{true, true, true, false, 2, 0};
  host->ui_diagnostic_pulse("picker", pulse);
  // A pulse from another window is dropped without a trace, so nothing is kept yet.
  EXPECT_FALSE(host->last_pulse());
  clock.advance(std::chrono::milliseconds(1500));
  host->ui_diagnostic_pulse("main", pulse);
  auto kept = host->last_pulse();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pulse, pulse);
  // The arrival time comes from the monotonic clock in milliseconds, read when the pulse arrives
  // and thus after the advance of 1500 ms.
  EXPECT_EQ(kept->arrived_ms,
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic().time_since_epoch()).count());
  host->forget_pulse();
  EXPECT_FALSE(host->last_pulse());
}

TEST_F(ShellCommandHostTest, QuitNeedsTheShellsHandleAndThenEndsTheLoopWithZero) {
  host->quit_app();  // before the set-up stored the handle: nothing to end yet
  EXPECT_EQ(log->lines(), std::vector<std::string>{"warn: quit requested before the shell was ready"});

  auto handle = std::make_shared<HostTestHandle>();
  *state->shell.handle.lock() = handle;
  // With the handle stored, the same call asks the loop to end with code 0 and also raises the
  // quitting flag.
  host->quit_app();
  EXPECT_EQ(handle->exits, std::vector<int>{0});
  EXPECT_TRUE(app_quitting().load());
}

TEST_F(ShellCommandHostTest, UpdateChecksWaitForTheSetUpsUpdaterAndReportItsFailure) {
  auto early = host->update_check(UpdateCheck::kPeek);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().to_string(), "the updater is not ready yet");

  updater::UpdateHost update;
  // The factory fails on purpose: its text in the answer proves that the check went through the
  // update host just set.
  update.build_updater = []() -> Result<std::unique_ptr<updater::Updater>> { return Error("no endpoints"); };
  update.clock = &clock;
  host->set_update_host(std::move(update));
  auto checked = host->update_check(UpdateCheck::kPeek);
  ASSERT_FALSE(checked.ok());
  EXPECT_NE(checked.error().to_string().find("no endpoints"), std::string::npos) << checked.error().to_string();
}

TEST_F(ShellCommandHostTest, OpenUrlRefusesWhatIsNotAWebAddressAndOpensTheRest) {
  EXPECT_FALSE(host->open_url("-x").ok());
  EXPECT_TRUE(host->open_url(kProjectPageUrl).ok());
  // Only one entry, so the refused "-x" never reached the opener.
  EXPECT_EQ(opener->opened(), std::vector<std::string>{std::string(kProjectPageUrl)});
  // Comparing addresses shows that the host hands out the program's one flag, not a copy that
  // could differ from it.
  EXPECT_EQ(&host->verbose_logging(), &verbose_logging());
}

}  // namespace
}  // namespace kst::desktop::app
