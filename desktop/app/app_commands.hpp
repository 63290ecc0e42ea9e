#pragma once
// The pages' commands in the running program: the families built so far registered against the
// fixed index, the values their handlers borrow, and the dispatcher that runs them. A family is
// registered only once the parts it needs exist; until then its names answer "Command <name> not
// found". A new family adds its line to `app_command_families`.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/app/shell_commands.hpp"
#include "desktop/commands/command_dispatcher.hpp"
#include "desktop/dedupe/dedupe_commands.hpp"
#include "desktop/general/general_runtime.hpp"
#include "desktop/history/history_state.hpp"
#include "desktop/history/history_windows.hpp"
#include "desktop/mesh/membership_commands.hpp"
#include "desktop/settings/settings_runtime.hpp"
#include "desktop/settings/status_command.hpp"
#include "desktop/sync/engine_host.hpp"
#include "desktop/vault/lan_setup_probes.hpp"
#include "desktop/vault/vault_context.hpp"
#include "platform/autostart.hpp"
#include "platform/dialogs.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

// What the families need besides the state; the shell and the engine hand them in as they land.
// The shortcut, start at login, the shortcut's action and the status source go to the settings
// service (program_services), which refuses or stands in when one is missing.
struct AppCommandParts {
  platform::GlobalHotkey* hotkey = nullptr;
  platform::Autostart* autostart = nullptr;
  std::function<void()> on_hotkey;                 // what the shortcut does
  std::shared_ptr<settings::StatusSource> status;  // get_status's record, from the sync engine
  std::shared_ptr<ShellCommandHost> shell;         // the shell, window and update bodies
  std::shared_ptr<sync::SyncEngineHost> engine;    // the sync-engine and storage commands
  platform::Dialogs* dialogs = nullptr;            // the dialog commands need these three
  std::shared_ptr<general::HistoryAccess> clip_history;
  std::shared_ptr<general::SupportReportSource> report;
  // The history and duplicate-finder families, once the sync loop fills the history state and
  // the shell hands in its windows.
  std::shared_ptr<history::HistoryRuntime> history;
  std::shared_ptr<history::HistoryWindows> history_windows;
  std::shared_ptr<dedupe::DedupeRuntime> dedupe;
  std::shared_ptr<vault::VaultContext> vault;  // the vault, set-up and reset commands
  // The rows of the running services (ServiceList::command_families), whose handlers hold their
  // service.
  std::vector<std::vector<commands::CommandEntry>> service_families;
  // The settings and general services' runtimes, which the history limits and the folder choice
  // still take at call time.
  settings::SettingsRuntime* settings_runtime = nullptr;
  general::GeneralRuntime* general_runtime = nullptr;
};

std::vector<std::vector<commands::CommandEntry>> app_command_families(const AppCommandParts& parts);

class AppCommands {
 public:
  // Builds the registry and starts the dispatcher's threads (each under the thread guard); a
  // recent-problems entry for each failed command carries the clock's wall time.
  static Result<std::unique_ptr<AppCommands>> start(AppState& state, AppCommandParts parts,
                                                    platform::ThreadLauncher& threads, const Clock& clock);
  // `ShellBuilder::invoke`: the call gets the registered values and is answered exactly once.
  void ipc_dispatch(commands::CommandCall call, std::function<void(commands::CommandReply)> reply);
  std::size_t registered() const { return registry_->size(); }

 private:
  AppCommands() = default;
  AppCommandParts parts_;
  std::optional<vault::LanProbeContext> lan_probes_;
  std::optional<mesh::MembershipContext> membership_ctx_;
  commands::CommandState values_;
  std::shared_ptr<const commands::CommandRegistry> registry_;
  std::unique_ptr<commands::CommandDispatcher> dispatcher_;  // last: stops before what it borrows goes
};

}  // namespace kst::desktop::app
