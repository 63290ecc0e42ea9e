#pragma once
// The real program for end-to-end tests of its pages, the one harness that starts it (the Python
// page scripts drive the sessions it opens: tests/integration/app_page_scripts_test): a private X
// server, a private Secret Service holding this device's identity and the vault key, fresh data
// and config folders, a sync folder with a vault this device belongs to (so the engine starts at
// launch; or a fresh device), and "kestralon --automation" started by the harness with a
// WebKitWebDriver session on it (the driver reaches the program's inspector on a port held for
// the app, so parallel tests never meet on one) with helpers to find, click and read elements, run scripts, switch
// windows, take screenshots and wait on conditions.
//
//   if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
//   std::string why;
//   auto app = RealApp::start({.program = KST_KESTRALON_BIN}, &why);
//   ASSERT_TRUE(app) << why;
//   ASSERT_TRUE(app->wait_script("return document.querySelector('#running') !== null"));
//
// Every wait has a deadline; every process is stopped by the pid it was started with.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listen_port.hpp"
#include "tests/support/secret_service_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdriver_client.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::test {

// The app's private folders and keyring, for a test that prepares the device itself.
struct RealAppHome {
  std::filesystem::path tmp;  // private scratch space of this app
  std::filesystem::path home;
  std::filesystem::path config_dir;  // XDG_CONFIG_HOME/kestralon
  std::filesystem::path data_dir;    // XDG_DATA_HOME/kestralon
  std::string keyring_bus;           // the private Secret Service's session bus
};

struct RealAppOptions {
  std::filesystem::path program;  // the kestralon executable
  // GTK's dark variant: the pages see `prefers-color-scheme: dark`.
  bool prefer_dark = false;
  // The sync folder, vault and cached key that make the engine start at launch; without them
  // the program opens on its set-up pane.
  bool prepared_device = true;
  // Set: prepares the keyring, settings and sync location in place of `prepared_device` (a test
  // whose devices share one location); false, with the reason in `why`, ends the start.
  std::function<bool(const RealAppHome& home, std::string* why)> prepare;
  // GTK's folder chooser opens in the working folder, where a path typed after Ctrl+L is taken
  // (its "Recent" view takes none): for a test that answers the chooser with xdotool.
  bool folder_chooser_types_paths = false;
  // Set: a Wayland compositor's socket the program finds in WAYLAND_DISPLAY (its clipboard's),
  // while its windows stay on the X server that WebDriver drives.
  std::string wayland_display;
  // More of the program's environment (a value sets, none unsets), over the harness's own.
  EnvChanges env;
};

// A `prepare` for a set-up device (as `prepared_device`, its sync folder under the app's scratch
// space) whose settings `edit` then changes: the account server, Direct LAN, the report server.
std::function<bool(const RealAppHome& home, std::string* why)> real_app_prepared_with(
    std::function<void(desktop::settings::AppConfig&)> edit);

// W3C WebDriver key codes for send_keys.
inline constexpr std::string_view kKeyEnter = "\xee\x80\x87";      // U+E007
inline constexpr std::string_view kKeyEscape = "\xee\x80\x8c";     // U+E00C
inline constexpr std::string_view kKeyArrowDown = "\xee\x80\x95";  // U+E015

class RealApp {
 public:
  // Why the real app cannot be driven on this machine (a tool is missing), or nothing.
  static std::optional<std::string> missing_tools();
  // The program running with its main window in a WebDriver session, the main page loaded.
  // nullptr, with the reason in `why`, when any step fails.
  static std::unique_ptr<RealApp> start(const RealAppOptions& options, std::string* why);
  ~RealApp();
  RealApp(const RealApp&) = delete;
  RealApp& operator=(const RealApp&) = delete;

  // --- folders -------------------------------------------------------------------------------
  std::filesystem::path data_dir() const;    // XDG_DATA_HOME/kestralon
  std::filesystem::path config_dir() const;  // XDG_CONFIG_HOME/kestralon
  std::filesystem::path sync_folder() const;
  std::string log_text() const;    // the program's log file
  std::string driver_log() const;  // the program's standard error, then WebKitWebDriver's
  // The WebDriver session's port and id, for page checks written in another language that
  // drive this session (the page scripts beside the pages' own tests).
  int driver_port() const { return port_; }
  std::string session_id() const;
  // The program's process (the harness starts it): its WebKit processes run beneath it.
  pid_t program_pid() const { return program_ ? program_->pid() : 0; }
  // The program's environment (its private home, display and session bus), for the other
  // programs a test starts beside it (xdotool, xdg-open, a second launch).
  const std::vector<std::string>& env() const;

  // --- the X session -------------------------------------------------------------------------
  const std::string& display() const;
  // Makes `text` the clipboard's content (an xclip owner that serves it until replaced).
  bool copy_text(const std::string& text);
  // The clipboard's text as another program reads it (xclip -o); nothing when it cannot.
  std::optional<std::string> clipboard_text();
  // Keys pressed on the X server (xdotool key), e.g. "ctrl+shift+v", until `done` holds (see
  // press_keys_until beside the X server fixture).
  bool press_keys_until(const std::string& keys, const std::function<bool()>& done);
  // Whether a window with exactly this title is mapped (xdotool search --onlyvisible).
  bool window_visible(const std::string& title);

  // --- WebDriver ------------------------------------------------------------------------------
  // Runs a script (a function body; `return` gives the value) in the current window.
  std::optional<json::Value> execute(const std::string& script);
  // The script's value as text: a string as it is, anything else as its JSON text.
  std::string execute_text(const std::string& script);
  // Runs a script whose last argument is the callback that ends it.
  std::optional<json::Value> execute_async(const std::string& script);
  // Its answer as text, as execute_text's.
  std::string execute_async_text(const std::string& script);
  // Loads `url` in the current window.
  bool go(const std::string& url);
  // Polls a script until it returns true.
  bool wait_script(const std::string& script, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // The element matched by a CSS selector once it exists (waits), or "".
  std::string find(const std::string& css, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  std::vector<std::string> find_all(const std::string& css);
  bool click(const std::string& element);
  // Finds and clicks, again while the page rebuilds the element under the click (stale).
  bool click_css(const std::string& css, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Opens the main window's tab `name` as a user does: its button on the tab bar, or, where the
  // bar has no room for it, the "More" menu's item.
  bool open_tab(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool send_keys(const std::string& element, std::string_view keys);
  std::string text(const std::string& element);  // the rendered text
  std::vector<std::string> window_handles();
  std::string current_window();
  bool switch_window(const std::string& handle);
  // Switches to the window whose page has this path ("/picker.html"), waiting until it exists.
  bool switch_to_page(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Whether a user prompt (alert, confirm) is open in the current window.
  bool alert_open();
  // The current window's screenshot as a PNG file.
  bool screenshot(const std::filesystem::path& png);

 private:
  RealApp() = default;
  WebDriverReply call(const std::string& method, const std::string& path, const std::string& body = {});
  WebDriverReply session_call(const std::string& method, const std::string& path, const std::string& body = {});
  bool prepare_device(std::string* why);
  std::vector<std::string> x_env() const;

  TempDir tmp_;
  std::unique_ptr<SecretServiceFixture> keyring_;
  std::unique_ptr<XvfbFixture> display_;
  PortReservation driver_port_;
  PortReservation inspector_port_;
  std::optional<ChildProcess> program_;
  std::optional<ChildProcess> driver_;
  std::vector<ChildProcess> clip_owners_;
  std::vector<std::string> env_;
  int port_ = 0;
  std::string session_;
};

}  // namespace kst::test
