#pragma once
// The pages' commands in the running program: the running services' families and the shell's own
// (the shell commands, the LAN probes), each row capturing what it runs against,
// and the dispatcher that runs them. A family is registered only once the parts it needs exist; until then its names
// answer "Command <name> not found". A new feature adds its service to `program_services`.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/clock.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/app/page_watch.hpp"
#include "desktop/app/shell_commands.hpp"
#include "desktop/app/sync_folder_watch.hpp"
#include "desktop/commands/command_dispatcher.hpp"
#include "desktop/diagnostics/diagnostics_service.hpp"
#include "desktop/general/general_runtime.hpp"
#include "desktop/history/history_service.hpp"
#include "desktop/keyguard/vault_keys_service.hpp"
#include "desktop/service/shared_mdns.hpp"
#include "desktop/settings/settings_runtime.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/settings/status_command.hpp"
#include "desktop/sync/engine_host.hpp"
#include "desktop/vault/vault_service.hpp"
#include "platform/autostart.hpp"
#include "platform/credential_store.hpp"
#include "platform/dialogs.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

// What the families need besides the state; the shell and the engine hand them in as they land.
// The shortcut, start at login and the status source go to the settings service
// (program_services), which refuses or stands in when one is missing.
struct AppCommandParts {
  platform::GlobalHotkey* hotkey = nullptr;
  platform::Autostart* autostart = nullptr;
  std::shared_ptr<settings::StatusSource> status;  // get_status's record, from the sync engine
  std::shared_ptr<ShellCommandHost> shell;         // the shell, window and update bodies
  std::shared_ptr<sync::SyncEngineHost> engine;    // the sync service's host; the folder choice
  platform::CredentialStore* keyring = nullptr;    // the system keyring (the account's credentials)
  platform::Dialogs* dialogs = nullptr;            // the dialog commands need these two and the history
  std::shared_ptr<general::SupportReportSource> report;
  // What the diagnostics service reads of the running program; none: the service is not started.
  std::shared_ptr<diagnostics::DiagnosticsSource> diagnostics;
  // The clip history's service: the service list starts it and the duplicate finder when it is
  // here. `history` is the service's runtime, for the tray.
  std::shared_ptr<history::HistoryService> history_service;
  std::shared_ptr<history::HistoryRuntime> history;
  std::shared_ptr<vault::VaultService> vault;  // the vault, set-up and reset commands' service
  // This device's vault keys, as the service the features find them by (the internet transfers'
  // resume store is sealed under a key derived from the cached vault key); none without keys.
  std::shared_ptr<keyguard::VaultKeysService> vault_keys;
  // The rows of the running services (ServiceList::command_families), whose handlers hold their
  // service.
  std::vector<std::vector<commands::CommandEntry>> service_families;
  // The running services' change bells of their pages' watched reads (`PageWatchParts::bells`),
  // by read name, and for some of them when the bell hears every change (`bell_covers`).
  std::map<std::string, std::shared_ptr<ChangeBell>, std::less<>> watch_bells;
  std::map<std::string, std::function<bool()>, std::less<>> watch_bell_covers;
  // Rung on each change of the files waiting here for the user, which the LAN offers' read lists
  // beside the offers it finds in the sync folder; none: that read keeps the page's clock.
  std::shared_ptr<ChangeBell> waiting_files_changes;
  // What else the status record shows rings these on each change (the update check's finding, the
  // vault-trust notice, the clipboard's loss).
  std::vector<std::shared_ptr<ChangeBell>> status_bells;
  // The program's own clipboard write (noted, so the sync loop takes no clip of it); none without
  // a clipboard.
  // The received files saved, which the sync loop adds to and the general service lists.
  std::shared_ptr<general::ArrivalsQueue> arrivals = std::make_shared<general::ArrivalsQueue>();
  std::function<Status(std::string_view text)> own_copy;
  // The machine's one multicast DNS responder, shared by the engine's LAN mesh and the services;
  // none: the services' list makes its own.
  std::shared_ptr<service::SharedMdnsResponder> mdns;
  // The version get_status names: the application context's package; empty: the build's.
  std::string app_version;
};

std::vector<std::vector<commands::CommandEntry>> app_command_families(const AppCommandParts& parts);

class AppCommands {
 public:
  // Builds the registry and starts the dispatcher's threads (each under the thread guard); a
  // recent-problems entry for each failed command carries the clock's wall time.
  static Result<std::unique_ptr<AppCommands>> start(AppState& state, AppCommandParts parts,
                                                    platform::ThreadLauncher& threads, const Clock& clock);
  // Stops the page watch before the dispatcher it reads through.
  ~AppCommands();
  AppCommands(const AppCommands&) = delete;
  AppCommands& operator=(const AppCommands&) = delete;
  // `ShellBuilder::invoke`: the call gets the registered values and is answered exactly once.
  void ipc_dispatch(commands::CommandCall call, std::function<void(commands::CommandReply)> reply);
  // A window closed (or went with the window process): its page's watches go with it.
  void window_gone(std::string_view label);
  // What the pages can call: each registered command, in registration order.
  const commands::CommandRegistry& registry() const { return *registry_; }

 private:
  AppCommands() = default;
  AppCommandParts parts_;
  std::shared_ptr<const commands::CommandRegistry> registry_;
  settings::SettingsStore::Subscription settings_watch_;     // rings the watched reads' settings bell
  std::unique_ptr<SyncFolderWatch> folder_watch_;            // the vault file and the offer box, for the page watch
  std::unique_ptr<PageWatch> watch_;                         // the reads the open pages left to the program
  std::unique_ptr<commands::CommandDispatcher> dispatcher_;  // last: stops before what it borrows goes
};

}  // namespace kst::desktop::app
