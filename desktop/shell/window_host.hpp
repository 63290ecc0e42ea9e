#pragma once
// The windows themselves: GTK windows, each holding a web view that shows one of the embedded
// pages from the "kst" scheme, the bridge the pages call through, and the shell's own built-ins.
// It runs in the window process, which exists while a window is open; what the program must hear
// of (a page's command, a page loaded, a window shown, hidden or closed) goes out through
// `WindowHostEvents`. Every call is made on the GLib loop's thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/shell/desktop_shell.hpp"
#include "desktop/shell/web_bridge.hpp"

namespace kst::desktop::shell {

// What the program keeps of a window: enough to say whether it is open and shown, and for the
// window's health record. Sizes are the web view's, in physical pixels.
struct WindowReport {
  std::string label;
  bool open = false;  // false once the window is gone
  bool visible = false;
  bool minimized = false;
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowReport&, const WindowReport&) = default;
};

struct WindowHostOptions {
  // WebKit's automation mode: a WebDriver session may create and drive the main window.
  bool automation = false;
  // Nothing the pages keep (local storage) outlives the process: for tests.
  bool ephemeral_storage = false;
};

// What the windows tell, the same in the window process and, carried over, in the program.
struct WindowEvents {
  std::function<void(std::string_view label, bool finished)> page_load;
  // A window shown, hidden, resized or gone (`open` false).
  std::function<void(const WindowReport&)> window_changed;
  std::function<void()> main_window_made;
  std::function<void(std::string_view label)> close_requested;
  std::function<void(bool focused)> main_window_focus;
  // An http(s) or mailto link a page followed; the view stays on our page.
  std::function<void(std::string uri)> open_url;
};

struct WindowHostEvents : WindowEvents {
  // A page's call of one of the program's commands; `done` once, from any thread.
  std::function<void(commands::CommandCall, std::function<void(BridgeAnswer)>)> invoke;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Makes the window `label` ("main", "picker", "dedupe"), or un-minimises, shows and focuses it.
  virtual void open(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void close(std::string_view label) = 0;
  // An event to every page that listens.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // Runs `script` in window `label`'s page and answers its value as text (a promise is not
  // awaited); `done` may run as late as the window's close (with an error).
  virtual void evaluate(std::string_view label, std::string_view script,
                        std::function<void(Result<std::string>)> done) = 0;
  // Saves the visible part of window `label` as a PNG file.
  virtual void snapshot(std::string_view label, std::string png_path, std::function<void(Status)> done) = 0;
};

// Loads the web view library and makes the host; GTK must be initialised. Destroying the host
// closes its windows and turns the loop until WebKit has taken them down.
Result<std::unique_ptr<WindowHost>> make_window_host(AppContext context, WindowHostOptions options,
                                                     WindowHostEvents events);

}  // namespace kst::desktop::shell
