#pragma once
// The running program's own parts for start-up: the clip history and its clipboard loop, the sync
// engine with the keys it stands on, the vault commands' context, the dialogs, the support report
// and the shell command host. They are built once the state exists (when start-up asks for the
// command families) and handed to the set-up step when the shell is ready; they outlive both.

#include <memory>
#include <optional>
#include <string>

#include "desktop/app/diagnostics_source.hpp"
#include "desktop/app/engine_wiring.hpp"
#include "desktop/app/history_wiring.hpp"
#include "desktop/app/shell_command_host.hpp"
#include "desktop/app/startup.hpp"
#include "desktop/app/program_report_source.hpp"
#include "desktop/app/ui_diagnostics.hpp"
#include "desktop/app/vault_wiring.hpp"
#include "desktop/sync/sync_service_loop.hpp"
#include "platform/clipboard.hpp"
#include "platform/dialogs.hpp"

namespace kst::desktop::app {

struct ProgramPartsEnv {
  const platform::KnownFolders* folders = nullptr;
  const Clock* clock = nullptr;
  platform::ThreadLauncher* threads = nullptr;
  std::function<platform::CredentialStore&()> credentials;
  std::function<std::shared_ptr<platform::HardwareKeyPlatform>()> hardware;  // none: the TPM node
  std::function<std::unique_ptr<platform::UrlOpener>()> url_opener;
  // The clipboard the sync loop watches; none: the system clipboard, connected in the background.
  std::function<std::unique_ptr<platform::Clipboard>()> clipboard;
  // The native dialogs (the folder choice, the vault's confirmations, the dialog commands); none:
  // the dialog-backed families are left out.
  platform::Dialogs* dialogs = nullptr;
  std::optional<std::filesystem::path> home;  // scrubbed from the support report
  std::optional<std::string> dev_passphrase;
  // Called with the families' parts before the dispatcher starts (the shortcut, autostart...).
  std::function<void(AppState&, AppCommandParts&)> more_commands;
};

class ProgramParts {
 public:
  explicit ProgramParts(ProgramPartsEnv env) : env_(std::move(env)) {}
  // Sets `parts.commands` and `parts.setup_services`; `this` must outlive app_main.
  void install(ShellParts& parts);

  EngineWiring* engine() { return engine_.get(); }
  HistoryWiring* history() { return history_.get(); }

 private:
  AppCommandParts build_commands(const std::shared_ptr<AppState>& state);
  ProgramPartsEnv env_;
  // In this order: the engine stops (joining the loop) before the loop and the history it feeds go.
  std::unique_ptr<HistoryWiring> history_;
  std::unique_ptr<platform::ThreadLauncher> loop_threads_;  // the loop's threads, under the guard
  std::unique_ptr<sync::HistoryLinkedLoop> loop_;
  std::unique_ptr<EngineWiring> engine_;
  std::shared_ptr<AppShellCommandHost> shell_host_;
  std::shared_ptr<ProgramDiagnosticsSource> diagnostics_source_;
  // Whether the main window exists; the front-end watchdog sleeps on it in the tray.
  std::shared_ptr<MainWindowPresence> main_window_ = std::make_shared<MainWindowPresence>();
};

}  // namespace kst::desktop::app
