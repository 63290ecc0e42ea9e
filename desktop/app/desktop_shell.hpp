#pragma once
// What start-up hands the desktop shell, and what it gets back: the registrations (page-load
// hook, the single-instance callback, the managed state, the set-up hook), the application
// context, and a shell that runs the event loop. The windowed shell plugs in here; until then
// the headless shell runs the non-window parts.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "desktop/app/app_services.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/app/shutdown.hpp"
#include "desktop/commands/command_registry.hpp"
#include "platform/single_instance.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

// The generated application context: what the shell is built from.
struct AppContext {
  std::string identifier;
  std::string version;
};
Result<AppContext> generate_app_context();

// Registrations, in the order start-up makes them.
struct ShellBuilder {
  // "ui page load: window=<label> event=Started|Finished".
  std::function<void(std::string_view window, bool finished)> page_load_hook;
  // A hand-over from a second launch, on the event-loop thread.
  std::function<void(AppHandle&, const std::vector<std::string>& args, std::string_view working_dir)> second_launch;
  std::shared_ptr<AppState> state;
  // Runs once inside the event loop before anything else.
  std::function<void(AppHandle&)> setup_hook;
  // A page's `invoke(name, args)`, from any window, on the event-loop thread. The dispatcher
  // answers through `reply` exactly once, from any thread; the shell carries the answer back to
  // the calling page. Unset: every call answers "Command <name> not found".
  std::function<void(commands::CommandCall, std::function<void(commands::CommandReply)>)> invoke;
};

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

}  // namespace kst::desktop::app
