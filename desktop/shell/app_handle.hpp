#pragma once
// The running desktop shell as the rest of the program holds it: its event loop, its windows, the
// tray icon and the notifications, and the run events its loop hands the program as it ends.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/global_hotkey.hpp"

namespace kst::desktop::shell {

// The label of the main window, which pages and events address it by.
inline constexpr std::string_view kMainWindowLabel = "main";

// The program's one tray icon; the stop removes it.
inline constexpr std::string_view kTrayIconId = "main-tray";

// The native window as the window system reports it; the size in physical pixels.
struct WindowNativeHealth {
  bool visible = false;
  bool minimized = false;
  int width = 0;
  int height = 0;
};

// The running desktop shell, reachable from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Runs `job` on the event-loop thread; false when the loop no longer takes jobs.
  virtual bool post(std::function<void()> job) = 0;
  // Asks the event loop to end with `code` (the run-event handler still sees the request).
  virtual void exit(int code) = 0;
  // Event-loop thread only; a missing icon is ignored.
  virtual void remove_tray_icon(std::string_view id) = 0;
  virtual void show_main_window() = 0;
  // Saves whether the main window is open (visible and not minimised) for the next start.
  virtual void record_main_window_state() = 0;

  // Window operations by label ("main", "picker", "dedupe"), from any thread; a shell without
  // windows does nothing. Opening creates the window when missing, else un-minimises, shows and
  // focuses it.
  virtual void open_window(std::string_view label) { (void)label; }
  virtual void hide_window(std::string_view label) { (void)label; }
  virtual void close_window(std::string_view label) { (void)label; }
  // Whether the window exists and is shown; none when it does not exist.
  virtual std::optional<bool> window_visible(std::string_view label) {
    (void)label;
    return std::nullopt;
  }
  // Asked on the event-loop thread, waiting for the answer; none when the window does not exist.
  virtual std::optional<WindowNativeHealth> window_native_health(std::string_view label) {
    (void)label;
    return std::nullopt;
  }
  // Shows a desktop notification; one that cannot be shown is dropped.
  virtual void notify(std::string_view title, std::string_view body) {
    (void)title;
    (void)body;
  }
  // The system-wide shortcut facility; in a session without one, a facility that says so.
  virtual platform::GlobalHotkey& global_hotkey() = 0;
  // Whether the shell still waits for a display server that did not answer at the start; its tray
  // and hotkey then wait too. Event-loop thread only, as is `when_display`.
  virtual bool display_waiting() const = 0;
  // Runs `job` on the event-loop thread once the display is there: at once, unless the shell
  // waits for one (then when it answers; never if the program ends first).
  virtual void when_display(std::function<void()> job) = 0;
  // An application-wide event to every page that listens; false when it could not be sent.
  virtual bool emit(std::string_view event, std::string_view payload_json) {
    (void)event;
    (void)payload_json;
    return false;
  }
};

enum class RunEventKind : std::uint8_t {
  kExitRequested,  // with or without an exit code
  kExit,           // the event loop is ending
  kOther,
};
struct RunEvent {
  RunEventKind kind = RunEventKind::kOther;
  std::optional<int> exit_code;  // for kExitRequested
};

}  // namespace kst::desktop::shell
