/*
 * Provides shell facilities for running without a display: tray and hotkey calls succeed without
 * doing anything, so a set-up that stops on a tray failure goes on, while notifications and events
 * are dropped. Showing the main window is the one request passed on to the application handle.
 */
#include "desktop/app/setup_facilities.hpp"

namespace kst::desktop::app {
namespace {

class HeadlessShellFacilities final : public ShellFacilities {
 public:
  explicit HeadlessShellFacilities(AppHandle& handle) : handle_(handle) {}
  Status build_tray_menu() override { return ok_status(); }
  void tray_menu_refresh() override {}
  Status build_tray_icon(std::string_view, std::string_view) override { return ok_status(); }
  Status hotkey_register(std::string_view) override { return ok_status(); }
  // The window counts as there once it was asked for.
  bool window_exists(std::string_view label) override { return label == kMainWindowLabel && shown_; }
  void show_main_window() override {
    shown_ = true;
    handle_.show_main_window();
  }
  void notify(std::string_view, std::string_view) override {}
  void emit(std::string_view, std::string) override {}

 private:
  // Borrowed, so the handle must outlive this object.
  AppHandle& handle_;
  bool shown_ = false;
};

}  // namespace

std::unique_ptr<ShellFacilities> make_headless_shell_facilities(AppHandle& handle) {
  return std::make_unique<HeadlessShellFacilities>(handle);
}

}  // namespace kst::desktop::app
