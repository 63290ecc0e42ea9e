#pragma once
// What start-up hands the desktop shell, and what it gets back: the registrations (page-load
// hook, the single-instance callback, the managed state, the set-up hook), the application
// context, and a shell that runs the event loop. The windowed shell plugs in here; until then
// the headless shell runs the non-window parts.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/value.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/shell/app_handle.hpp"
#include "desktop/shell/bridge_authority.hpp"
#include "desktop/shell/embedded_assets.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/notifier.hpp"
#include "platform/single_instance.hpp"
#include "platform/threads.hpp"
#include "platform/tray.hpp"

namespace kst::desktop::shell {

// The package the program is built as; its version is the build's, parsed.
struct PackageInfo {
  std::string name;  // the product name
  std::uint64_t version_major = 0, version_minor = 0, version_patch = 0;
  std::string description;
  std::string package_name;  // of the build's package: the Debian package's name too
};

// The generated application context: what the shell is built from, and the one place the program
// reads these facts from (the windows' scripts and access checks, the bridge's application
// built-ins, the updater's configuration, the version the pages show). Everything in it is fixed
// when the program is built.
struct AppContext {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::string security_policy;  // of every page, before the shell completes script-src
  EmbeddedAssetSet pages;
  // The images a desktop shows for the program, relative to the build's folder (desktop/icons
  // makes them), in the order a bundle lists them.
  std::vector<std::string> bundle_icons;
  // Per plug-in, its settings: "deep-link" (the URL schemes the desktop entry registers) and
  // "updater" (the update endpoints and the release key, both from the build; none by default).
  json::Value plugins;
  PackageInfo package;
  // What the windows may call of the shell.
  BridgeAuthority authority;
  // Injected into every page of ours before its own scripts, in this order (the bridge's first);
  // each kBridgeLabelSlot in them becomes the window's label.
  std::vector<std::string> global_scripts;
  // Every window's icon (none sets one of its own); empty: the desktop's default.
  platform::TrayImage window_icon;
};

// "major.minor.patch" of the package's version.
inline std::string package_version_text(const PackageInfo& package) {
  return std::to_string(package.version_major) + "." + std::to_string(package.version_minor) + "." +
         std::to_string(package.version_patch);
}

// Registrations, in the order start-up makes them.
struct ShellBuilder {
  // "ui page load: window=<label> event=Started|Finished".
  std::function<void(std::string_view window, bool finished)> page_load_hook;
  // A hand-over from a second launch, on the event-loop thread.
  std::function<void(AppHandle&, const std::vector<std::string>& args, std::string_view working_dir)> second_launch;
  // Where the main window's open state is kept for the next start; none keeps nothing.
  std::shared_ptr<settings::SettingsStore> settings;
  // The tray's Quit, on the event-loop thread, which a quit signal runs too: the program's stop
  // order, then the loop's end. Unset: the loop ends with code 0.
  std::function<void(AppHandle&)> quit;
  // Runs once inside the event loop before anything else.
  std::function<void(AppHandle&)> setup_hook;
  // A page's `invoke(name, args)`, from any window, on the event-loop thread. The dispatcher
  // answers through `reply` exactly once, from any thread; the shell carries the answer back to
  // the calling page. Unset: every call answers "Command <name> not found".
  std::function<void(commands::CommandCall, std::function<void(commands::CommandReply)>)> invoke;
  // The main window was made anew (closing it destroys it with its web view), on the event loop.
  std::function<void()> main_window_made;
  // A window closed, or went with the window process, on the event loop.
  std::function<void(std::string_view label)> window_gone;
};

// The tray's Quit as `builder` has it, or the loop's end with code 0; a quit signal runs it too.
inline void shell_quit(const ShellBuilder& builder, AppHandle& handle) {
  if (builder.quit)
    builder.quit(handle);
  else
    handle.exit(0);
}

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  virtual AppHandle& handle() = 0;
  // Runs the event loop on the calling thread until an exit goes ahead; answers the exit code.
  virtual int run(const std::function<bool(AppHandle&, const RunEvent&)>& on_run_event) = 0;
};

// No windows: runs jobs on the calling thread, receives hand-overs through `guard`, and turns
// SIGTERM and SIGINT (which the caller has blocked in every thread) into the tray's Quit.
Result<std::unique_ptr<DesktopShell>> make_headless_shell(ShellBuilder builder, const AppContext& context,
                                                          platform::SingleInstance& guard,
                                                          platform::ThreadLauncher& threads);

// What the windowed shell needs beyond the registrations.
struct GtkShellOptions {
  // The program file the window process is started from (with "--window-host").
  std::filesystem::path window_program;
  // Variables this process set for itself that the window process is started without.
  std::vector<std::string> window_env_unset;
  // Variables ("NAME=value") the window process is started with in place of this process's own.
  std::vector<std::string> window_env_set;
  // WebKit's automation mode: a WebDriver session may create and drive the main window.
  bool automation = false;
  // Where http(s) and mailto links of a page go instead of navigating the web view.
  std::function<void(std::string url)> open_url;
  platform::GlobalHotkey* hotkey = nullptr;
  platform::Notifier* notifier = nullptr;
  platform::Tray* tray = nullptr;  // the icon the shutdown removes
  // Nothing the pages keep (local storage) outlives the process: for tests.
  bool ephemeral_storage = false;
  // How long the window process stays while its windows are all hidden (the picker's next show
  // finds its page loaded): `window_keep_hidden_first` after a hide, doubled by each show that
  // finds the process kept, up to `window_keep_hidden` (see WindowClientOptions).
  std::chrono::milliseconds window_keep_hidden_first{std::chrono::minutes(1)};
  std::chrono::milliseconds window_keep_hidden{std::chrono::minutes(10)};
  // No display answered at the start (`GtkDisplayStart::late`): the shell asks again on a thread
  // of its own, 1 s after each try and doubling to a minute, and once one answers opens it on the
  // loop, runs `display_opened`, the jobs given to `when_display` and the windows asked for
  // meanwhile, in that order.
  bool display_late = false;
  std::function<void()> display_opened;
};

// What GTK opened: the variables the window process is started with beside this process's own
// (the X11 backend, when the windows use the X server beside a compositor that did not answer).
struct GtkDisplayOpened {
  std::vector<std::string> window_env;  // "NAME=value"
};
// What the start found: the display GTK opened, or none; then `late` when a display server the
// environment names did not answer (hung, or not there yet) and the wait was not ended by a quit:
// a windowed shell can wait for it (`GtkShellOptions::display_late`).
struct GtkDisplayStart {
  std::optional<GtkDisplayOpened> opened;
  bool late = false;
};
// Whether a windowed shell can start here: GTK opens the display that answers.
GtkDisplayStart gtk_shell_open_display();

// The switches GTK reads from the environment, set first thing in main, before any thread of ours
// starts: this process draws nothing with OpenGL (the tray, its menu and the dialogs), and without
// the switch GDK loads the GL stack at start to choose its visuals, some 10 MB of private memory
// for as long as the program runs. A value the user set stays. Answers the names it set, which the
// window process (whose web view draws as it sees fit) is started without.
std::vector<std::string> gtk_shell_prepare_process();

// The tray's loop, and the windows in a process of their own (started from `window_program`
// while a window is open: GTK windows holding web views, pages served from the "kst" scheme, the
// bridge), with the same hand-over and quit-signal handling as the headless shell. Call
// gtk_shell_open_display() first, on the thread that will run the loop.
Result<std::unique_ptr<DesktopShell>> make_gtk_shell(ShellBuilder builder, const AppContext& context,
                                                     platform::SingleInstance& guard, platform::ThreadLauncher& threads,
                                                     GtkShellOptions options);

}  // namespace kst::desktop::shell
