#pragma once
// A shell handle for the desktop's tests: a posted job runs at once on the caller's thread, and the
// shell's own actions (exit, the tray icon, the main window) do nothing. Tests override what they
// watch.

#include <functional>
#include <memory>
#include <string_view>

#include "desktop/shell/app_handle.hpp"
#include "platform/global_hotkey.hpp"

namespace kst::desktop::app::test_support {

class InlineAppHandle : public shell::AppHandle {
 public:
  bool display_waiting() const override { return false; }
  void when_display(std::function<void()> job) override { job(); }

 public:
  platform::GlobalHotkey& global_hotkey() override { return *no_hotkey_; }
  bool post(std::function<void()> job) override {
    job();
    return true;
  }
  void exit(int) override {}
  void remove_tray_icon(std::string_view) override {}
  void show_main_window() override {}
  void record_main_window_state() override {}

 private:
  std::unique_ptr<platform::GlobalHotkey> no_hotkey_ = platform::make_unavailable_global_hotkey();
};

}  // namespace kst::desktop::app::test_support
