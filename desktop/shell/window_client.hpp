#pragma once
// The program's side of its windows: it starts the window process when a window is to open,
// tells it what to show, carries the pages' commands to the dispatcher and the answers back,
// keeps what the window process last said of each window, and ends the process once no window
// is left, or none has shown for a while (`keep_hidden`), so the program in the tray holds none
// of the web view's memory. Loop thread only.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/shell/gtk_loop.hpp"
#include "desktop/shell/window_host.hpp"
#include "desktop/shell/window_link.hpp"

namespace kst::desktop::shell {

struct WindowClientOptions {
  std::filesystem::path program;  // the program file, which the window process runs
  // Under automation the window process runs from the start, driven by WebDriver; under either
  // switch it stays when the last window goes.
  WindowHostOptions windows;
  std::vector<std::string> env_unset;  // the program's own switches the window process goes without
  std::vector<std::string> env_set;    // "NAME=value" it is started with in place of the program's own
  // How long the window process stays while its windows are all hidden (the picker between two
  // shows): a show within it finds the page loaded; after it the process and its web processes
  // go. A kept picker costs the tray some five times its own memory, and most of that for
  // nothing when the picker is shown once in a while, so the keep is short after a lone show
  // (`keep_hidden_first`) and doubles with each show that finds the process kept, up to
  // `keep_hidden`; a process let go starts again from the short keep.
  std::chrono::milliseconds keep_hidden_first{std::chrono::minutes(1)};
  std::chrono::milliseconds keep_hidden{std::chrono::minutes(10)};
};

// The windows' events as the window process tells them (a window is also gone when that process
// ends), and the pages' commands for the dispatcher.
struct WindowClientEvents : WindowEvents {
  // A page's command; the answer once, from any thread.
  std::function<void(commands::CommandCall, std::function<void(commands::CommandReply)>)> invoke;
};

class WindowClient {
 public:
  WindowClient(WindowClientOptions options, WindowClientEvents events, std::shared_ptr<GtkLoopState> loop);
  // Asks the window process to end and waits for it (5 s, then it is killed).
  ~WindowClient();
  WindowClient(const WindowClient&) = delete;
  WindowClient& operator=(const WindowClient&) = delete;

  // Starts the window process now (under automation; otherwise the first open does).
  Status start();
  // Variables ("NAME=value") a window process started from now on gets beside `env_set`: what a
  // display that opened late asks of it.
  void add_env(const std::vector<std::string>& vars) {
    options_.env_set.insert(options_.env_set.end(), vars.begin(), vars.end());
  }
  void open(std::string_view label);
  void hide(std::string_view label);
  void close(std::string_view label);
  void emit(std::string_view event, std::string_view payload_json);
  void evaluate(std::string_view label, std::string_view script, std::function<void(Result<std::string>)> done);
  void snapshot(std::string_view label, std::string png_path, std::function<void(Status)> done);
  // What is known of window `label`: none when it is not open.
  std::optional<WindowReport> window(std::string_view label) const;
  // The window process's id while one runs (for tests).
  std::optional<pid_t> process() const;

 private:
  struct Child;
  std::shared_ptr<Child> child();
  void take(const std::shared_ptr<Child>& from, LinkMessage m);
  void child_gone(const std::shared_ptr<Child>& c);
  void let_go_if_unused();
  // Starts the keep timer once every window is hidden, stops it while one shows.
  void keep_while_hidden();
  // The keep timer ran out: the process goes with its hidden windows.
  void let_go_hidden();

  WindowClientOptions options_;
  WindowClientEvents events_;
  std::shared_ptr<GtkLoopState> loop_;
  std::shared_ptr<Child> current_;
  std::vector<std::shared_ptr<Child>> leaving_;  // told to end; read until they have
  std::map<std::string, WindowReport, std::less<>> windows_;
  guint keep_timer_ = 0;
  std::chrono::milliseconds keep_now_{0};  // the next keep: from keep_hidden_first up to keep_hidden
};

}  // namespace kst::desktop::shell
