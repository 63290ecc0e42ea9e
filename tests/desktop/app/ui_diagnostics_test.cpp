#include "desktop/app/ui_diagnostics.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "platform/global_hotkey.hpp"
#include "tests/support/child_process.hpp"

namespace kst::desktop::app {
namespace {

TEST(UiDiagnostics, TheFrontendLineNamesTheLastPulseAndItsAgeInWholeSeconds) {
  EXPECT_EQ(ui_frontend_health_text(std::nullopt, 5'000), "no_frontend_pulse");
  const StoredPulse pulse{40'000, diagnostics::Pulse{true, false, true, false, 3, 4'294'967'295u}};
  EXPECT_EQ(ui_frontend_health_text(pulse, 50'999),
            "age_s=10 visible=true focused=false header_has_layout=true frame_callback=false script_errors=3 "
            "rejected_promises=4294967295");
  EXPECT_EQ(ui_native_health_text(WindowNativeHealth{true, false, 1024, 768}),
            "visible=Ok(true) minimized=Ok(false) size=Ok(1024x768)");
}

// A main window that exists and one closed to the tray; the program quits after three minutes.
class WatchedHandle final : public AppHandle {
 public:
  bool display_waiting() const override { return false; }
  void when_display(std::function<void()> job) override { job(); }

 public:
  std::unique_ptr<platform::GlobalHotkey> no_hotkey = platform::make_unavailable_global_hotkey();
  platform::GlobalHotkey& global_hotkey() override { return *no_hotkey; }
  bool post(std::function<void()>) override { return true; }
  void exit(int) override {}
  void remove_tray_icon(std::string_view) override {}
  void show_main_window() override {}
  void record_main_window_state() override {}
  std::optional<bool> window_visible(std::string_view label) override {
    ++asked;
    if (label != kMainWindowLabel || !open) return std::nullopt;
    return true;
  }
  std::optional<WindowNativeHealth> window_native_health(std::string_view) override {
    return WindowNativeHealth{true, true, 800, 600};
  }
  std::atomic<bool> open = true;
  std::atomic<int> asked = 0;
};

class MinuteSleeper final : public TaskSleeper {
 public:
  MinuteSleeper(WatchedHandle& handle, std::atomic<bool>& quitting) : handle_(handle), quitting_(quitting) {}
  void sleep_for(std::chrono::nanoseconds d) override {
    EXPECT_EQ(d, kUiDiagnosticsEvery);
    ++minutes;
    handle_.open = minutes != 2;  // closed during the second minute
    if (minutes == 4) quitting_ = true;
  }
  std::atomic<int> minutes = 0;

 private:
  WatchedHandle& handle_;
  std::atomic<bool>& quitting_;
};

TEST(UiDiagnostics, TheThreadWritesBothLinesEachMinuteWhileTheMainWindowExists) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  WatchedHandle handle;
  std::atomic<bool> quitting{false};
  MinuteSleeper sleeper(handle, quitting);
  ui_diagnostics_thread(
      UiDiagnosticsEnv{&handle, [] { return std::string("no_frontend_pulse"); }, &sleeper, &quitting});
  set_log_sink(previous);
  EXPECT_EQ(sleeper.minutes, 4);
  const std::vector<std::string> minute = {"ui frontend health: no_frontend_pulse",
                                           "ui native health: visible=Ok(true) minimized=Ok(true) size=Ok(800x600)"};
  std::vector<std::string> want = minute;
  want.insert(want.end(), minute.begin(), minute.end());
  EXPECT_EQ(log->lines(), want);
}

// Closed to the tray, the watchdog neither looks for the window every minute nor wakes for it:
// its next minute begins only once a main window was made again, and the stop ends its sleep.
TEST(UiDiagnostics, InTheTrayTheThreadSleepsUntilAMainWindowIsMade) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  WatchedHandle handle;
  std::atomic<bool> quitting{false};
  auto presence = std::make_shared<MainWindowPresence>();
  presence->set(true);
  // Minute 2 finds the window gone (as the shell told); minute 3 must come after it is back.
  struct Minutes final : TaskSleeper {
    Minutes(MainWindowPresence& presence, std::atomic<bool>& quitting) : presence(presence), quitting(quitting) {}
    void sleep_for(std::chrono::nanoseconds) override {
      // Gone before minute 2 is counted, so the test's reopening cannot come first.
      if (minutes + 1 == 2) presence.set(false);
      if (minutes + 1 == 3) open_at_third = presence.open.load();
      if (minutes + 1 == 4) quitting = true;
      ++minutes;
    }
    MainWindowPresence& presence;
    std::atomic<bool>& quitting;
    std::atomic<int> minutes = 0;
    std::atomic<bool> open_at_third = false;
  } minutes(*presence, quitting);
  std::thread watchdog([&] {
    ui_diagnostics_thread(
        UiDiagnosticsEnv{&handle, [] { return std::string("no_frontend_pulse"); }, &minutes, &quitting, presence});
  });
  EXPECT_TRUE(test::wait_until([&] { return minutes.minutes.load() >= 2; }, std::chrono::seconds(10)));
  presence->set(true);  // the window opened from the tray
  watchdog.join();
  set_log_sink(previous);
  EXPECT_EQ(minutes.minutes, 4);
  EXPECT_TRUE(minutes.open_at_third);
  EXPECT_GE(log->lines().size(), 4u);  // minutes 1 and 3 (and 2, had the window come back before its look)
  EXPECT_EQ(handle.asked, 0);          // the shell's loop was never asked

  auto closed = std::make_shared<MainWindowPresence>();
  std::atomic<bool> quit{false};
  struct Count final : TaskSleeper {
    explicit Count(std::atomic<bool>& quit) : quit(quit) {}
    void sleep_for(std::chrono::nanoseconds) override {
      if (++count == 100) quit = true;  // a thread that never sleeps in the tray ends all the same
    }
    std::atomic<bool>& quit;
    std::atomic<int> count = 0;
  } count(quit);
  std::thread asleep([&] {
    ui_diagnostics_thread(UiDiagnosticsEnv{&handle, [] { return std::string(); }, &count, &quit, closed});
  });
  EXPECT_TRUE(test::wait_until([&] { return count.count.load() >= 1; }, std::chrono::seconds(10)));
  closed->changes.close();
  asleep.join();
  EXPECT_EQ(count.count, 1);
}

// A window that is fine writes its lines once, then again only when something changed; a page that
// stopped pulsing is written every minute it lasts.
TEST(UiDiagnostics, TheLinesAreWrittenWhenTheStateChangesOrThePageStoppedPulsing) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  WatchedHandle handle;
  std::atomic<bool> quitting{false};
  struct Minutes final : TaskSleeper {
    explicit Minutes(std::atomic<bool>& q) : quitting(q) {}
    void sleep_for(std::chrono::nanoseconds) override {
      if (++minute == 8) quitting = true;
    }
    std::atomic<bool>& quitting;
    int minute = 0;
  } sleeper(quitting);
  // Minute by minute: three fine (ages differ), focus lost, two overdue, fine again.
  const std::vector<std::string> frontends = {
      "age_s=10 visible=true focused=true",  "age_s=40 visible=true focused=true",
      "age_s=5 visible=true focused=true",   "age_s=12 visible=true focused=false",
      "age_s=80 visible=true focused=false", "age_s=140 visible=true focused=false",
      "age_s=3 visible=true focused=false"};
  ui_diagnostics_thread(UiDiagnosticsEnv{
      &handle, [&] { return frontends.at(static_cast<std::size_t>(sleeper.minute - 1)); }, &sleeper, &quitting});
  set_log_sink(previous);
  std::vector<std::string> written;
  for (const std::string& line : log->lines())
    if (line.starts_with("ui frontend health: ")) written.push_back(line.substr(20));
  EXPECT_EQ(written, (std::vector<std::string>{frontends[0], frontends[3], frontends[4], frontends[5], frontends[6]}));
  EXPECT_EQ(ui_health_state("no_frontend_pulse", "n"), std::nullopt);
  EXPECT_EQ(ui_health_state("age_s=74 visible=true", "n"), "visible=true | n");
}

}  // namespace
}  // namespace kst::desktop::app
