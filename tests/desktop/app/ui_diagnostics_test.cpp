#include "desktop/app/ui_diagnostics.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>

#include "core/base/log.hpp"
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
  std::unique_ptr<platform::GlobalHotkey> no_hotkey = platform::make_unavailable_global_hotkey();
  platform::GlobalHotkey& global_hotkey() override { return *no_hotkey; }
  bool post(std::function<void()>) override { return true; }
  void exit(int) override {}
  void remove_tray_icon(std::string_view) override {}
  void show_main_window() override {}
  void record_main_window_state() override {}
  std::optional<bool> window_visible(std::string_view label) override {
    if (label != kMainWindowLabel || !open) {
      found_closed = true;
      return std::nullopt;
    }
    return true;
  }
  std::optional<WindowNativeHealth> window_native_health(std::string_view) override {
    return WindowNativeHealth{true, true, 800, 600};
  }
  std::atomic<bool> open = true;
  std::atomic<bool> found_closed = false;
};

class MinuteSleeper final : public TaskSleeper {
 public:
  MinuteSleeper(WatchedHandle& handle, std::atomic<bool>& quitting) : handle_(handle), quitting_(quitting) {}
  void sleep_for(std::chrono::nanoseconds d) override {
    EXPECT_EQ(d, kUiDiagnosticsEvery);
    ++minutes;
    handle_.open = minutes != 2;  // closed during the second minute
    if (minutes == 4) quitting_ = true;
    if (made) made_at_minute[minutes] = made->load();
  }
  std::atomic<int> minutes = 0;
  std::shared_ptr<ChangeBell> made;             // the main windows made, when the thread sleeps on them
  std::map<int, std::uint64_t> made_at_minute;  // how many had been made as each minute began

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

// Closed to the tray, the watchdog does not look for the window every minute: its next minute
// begins only once a main window was made again.
TEST(UiDiagnostics, InTheTrayTheThreadSleepsUntilAMainWindowIsMade) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  WatchedHandle handle;
  std::atomic<bool> quitting{false};
  MinuteSleeper sleeper(handle, quitting);
  sleeper.made = std::make_shared<ChangeBell>();
  std::thread watchdog([&] {
    ui_diagnostics_thread(
        UiDiagnosticsEnv{&handle, [] { return std::string("no_frontend_pulse"); }, &sleeper, &quitting, sleeper.made});
  });
  EXPECT_TRUE(test::wait_until([&] { return handle.found_closed.load(); }, std::chrono::seconds(10)));
  sleeper.made->ring();  // the window opened from the tray
  watchdog.join();
  set_log_sink(previous);
  EXPECT_EQ(sleeper.minutes, 4);
  EXPECT_EQ(sleeper.made_at_minute[3], 1u);
  EXPECT_EQ(log->lines().size(), 4u);

  // The stop closes the bell: a watchdog asleep in the tray ends.
  WatchedHandle closed;
  closed.open = false;
  std::atomic<bool> quit{false};
  struct Minutes final : TaskSleeper {
    explicit Minutes(std::atomic<bool>& quit) : quit(quit) {}
    void sleep_for(std::chrono::nanoseconds) override {
      if (++count == 100) quit = true;  // a thread that never sleeps in the tray ends all the same
    }
    std::atomic<bool>& quit;
    std::atomic<int> count = 0;
  } minutes(quit);
  auto made = std::make_shared<ChangeBell>();
  std::thread asleep([&] {
    ui_diagnostics_thread(UiDiagnosticsEnv{&closed, [] { return std::string(); }, &minutes, &quit, made});
  });
  EXPECT_TRUE(test::wait_until([&] { return closed.found_closed.load(); }, std::chrono::seconds(10)));
  made->close();
  asleep.join();
  EXPECT_EQ(minutes.count, 1);
}

}  // namespace
}  // namespace kst::desktop::app
