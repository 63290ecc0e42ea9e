#pragma once
// The front-end watchdog. The main page pulses its health every 30 s (`ui_diagnostic_pulse`); once
// a minute the "ui-diagnostics" thread looks at the last pulse and its age and at the native main
// window as the window system reports it, and writes its two lines when either changed since its
// last lines, or while the page has stopped pulsing, so a support log shows when and how the user
// interface stopped working without a line a minute from a window that is fine. A closed main
// window skips the minute silently, and the thread then sleeps until a main window is made again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/change_bell.hpp"
#include "desktop/app/app_services.hpp"
#include "desktop/app/periodic_tasks.hpp"
#include "desktop/diagnostics/diagnostics_records.hpp"

namespace kst::desktop::app {

inline constexpr std::string_view kThreadUiDiagnostics = "ui-diagnostics";
inline constexpr std::chrono::seconds kUiDiagnosticsEvery{60};

// The last pulse of the main page and when it arrived (monotonic milliseconds).
struct StoredPulse {
  std::int64_t arrived_ms = 0;
  diagnostics::Pulse pulse;
};

// "no_frontend_pulse" without a pulse; otherwise "age_s=… visible=… focused=… header_has_layout=…
// frame_callback=… script_errors=… rejected_promises=…", the age in whole seconds.
std::string ui_frontend_health_text(const std::optional<StoredPulse>& pulse, std::int64_t now_ms);
// What a poisoned pulse slot reads as.
inline constexpr std::string_view kUiStateUnavailable = "state_unavailable";

// "visible=Ok(true) minimized=Ok(false) size=Ok(1024x768)", or the Err forms when the window
// could not be asked.
std::string ui_native_health_text(const std::optional<WindowNativeHealth>& health);

// Whether the main window exists, as the shell tells its making and its going (the window
// process's end included), with a bell rung on each; closed at the stop.
struct MainWindowPresence {
  std::atomic<bool> open{false};
  ChangeBell changes;
  void set(bool now) {
    open.store(now);
    changes.ring();
  }
};
// A pulse older than this has been missed twice: the page has stopped pulsing.
inline constexpr std::int64_t kUiPulseOverdueS = 75;
// What a minute's two texts say that matters for the log: the front-end text without its age and
// the native text; none while the pulse is kUiPulseOverdueS old or there is none, which never
// matches, so that is written every minute it lasts.
std::optional<std::string> ui_health_state(std::string_view frontend, std::string_view native);

struct UiDiagnosticsEnv {
  AppHandle* handle = nullptr;
  std::function<std::string()> frontend_health;  // ui_frontend_health_text of the stored pulse
  TaskSleeper* sleeper = nullptr;
  const std::atomic<bool>* quitting = nullptr;  // ends the thread at the next minute
  // With no main window the thread sleeps on it until one is made. None: the shell's loop is asked
  // each minute whether the window exists.
  std::shared_ptr<MainWindowPresence> main_window;
};

// The watchdog thread's body: a minute's sleep, then the two lines while the main window exists
// and its state changed (ui_health_state), until the program quits (or the presence's bell is
// closed).
void ui_diagnostics_thread(const UiDiagnosticsEnv& env);

}  // namespace kst::desktop::app
