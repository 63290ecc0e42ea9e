/*
 * Checks how the main window is placed, how its open state is remembered and how a requested tab
 * reaches it. Placement is a pure calculation run over a table of rectangles. The rest runs on one
 * settings store in a temporary directory: the flag is set, read back through a second store, then
 * cleared by a close request. A spy handle counts how often the window is shown, and a memory log
 * sink records what the window events write.
 */
#include "desktop/shell/main_window.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::shell {
namespace {

TEST(MainWindow, ComesBackOntoThePrimaryMonitorOnlyWhenOffEveryMonitor) {
  const PixelRect primary{0, 0, 1920, 1080};
  const PixelRect second{1920, 0, 1280, 1024};
  struct Case {
    PixelRect window;
    std::vector<PixelRect> monitors;
    // Empty means the window stays where it is; a value is its new position and size.
    std::optional<PixelRect> to;
  };
  // Centring halves the spare space and adds the monitor's origin: (1920 - 460) / 2 = 730 and
  // (1080 - 760) / 2 = 160. On the monitor at x = -1920 this gives -1920 + 730 = -1190. That
  // window is off screen only vertically, since its bottom edge is at -900 + 760 = -140.
  const Case cases[] = {
      {{100, 100, 460, 760}, {primary, second}, std::nullopt},
      {{2000, 50, 460, 760}, {primary, second}, std::nullopt},             // on the second monitor
      {{1919, 1079, 460, 760}, {primary}, std::nullopt},                   // one pixel overlaps
      {{1920, 0, 460, 760}, {primary}, PixelRect{730, 160, 460, 760}},     // its monitor is gone
      {{4000, 4000, 2500, 1200}, {primary}, PixelRect{0, 0, 1920, 1080}},  // larger: shrunk to fit
      {{-500, -900, 460, 760}, {{-1920, 0, 1920, 1080}}, PixelRect{-1190, 160, 460, 760}},
      {{0, 0, 0, 0}, {primary}, PixelRect{960, 540, 0, 0}},  // no size: centred
      {{5000, 0, 460, 760}, {}, std::nullopt},               // no monitor: unchanged
      {{100, 100, 460, 760}, {{0, 0, 0, 0}, primary}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(main_window_recentre(c.window, c.monitors), c.to) << c.window.x << "," << c.window.y;
}

TEST(MainWindow, OpenStateIsSavedOnlyOnChangeAndThePendingTabIsReplaced) {
  test::TempDir tmp;
  auto folders =
      platform::make_memory_known_folders({.home = tmp / "home", .config = tmp / "config", .data = tmp / "data"});
  auto store = settings::SettingsStore::open(*folders);
  ASSERT_TRUE(store.ok());
  const std::shared_ptr<settings::SettingsStore> settings(std::move(store).value());
  set_main_window_open(*settings, true);
  EXPECT_TRUE(settings->snapshot()->main_window_open);
  // A second store on the same folders has to load the flag from what the first one saved, so this
  // proves more than the snapshot above.
  auto reopened = settings::SettingsStore::open(*folders);
  ASSERT_TRUE(reopened.ok());
  EXPECT_TRUE((*reopened)->snapshot()->main_window_open);

  struct Shown final : AppHandle {
    bool display_waiting() const override { return false; }
    void when_display(std::function<void()> job) override { job(); }

    std::unique_ptr<platform::GlobalHotkey> no_hotkey = platform::make_unavailable_global_hotkey();
    platform::GlobalHotkey& global_hotkey() override { return *no_hotkey; }
    int n = 0;
    bool post(std::function<void()>) override { return true; }
    void exit(int) override {}
    void remove_tray_icon(std::string_view) override {}
    void show_main_window() override { ++n; }
    void record_main_window_state() override {}
  } handle;
  // Closing to the tray is logged and remembered for the next start; focus changes are logged.
  auto log = std::make_shared<MemoryLogSink>();
  // The sink is global to the process, so the old one is kept and put back before the lines are
  // compared.
  auto previous = set_log_sink(log);
  main_window_event(settings.get(), WindowEvent::kFocused);
  main_window_event(settings.get(), WindowEvent::kCloseRequested);
  // Four events give three lines: a focus change of the dedupe window logs nothing.
  dedupe_window_event(WindowEvent::kFocused);
  dedupe_window_event(WindowEvent::kCloseRequested);
  set_log_sink(previous);
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"ui window: focused=true", "ui window: close requested",
                                                    "dedupe window: close requested"}));
  EXPECT_FALSE(settings->snapshot()->main_window_open);

  ShellState state;
  open_main_window_at(handle, state, "about");
  open_main_window_at(handle, state, "files");
  // The slot holds one tab, so "files" has replaced "about", yet both calls showed the window.
  EXPECT_EQ(shell_slot_take(state.pending_tab), std::optional<std::string>("files"));
  EXPECT_EQ(handle.n, 2);
}

}  // namespace
}  // namespace kst::desktop::shell
