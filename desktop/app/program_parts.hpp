#pragma once
// The running program's own parts for start-up: the sync engine with the keys it stands on, and
// the shell command host. They are built once the state exists (when start-up asks for the
// command families) and handed to the set-up step when the shell is ready; they outlive both.

#include <memory>
#include <optional>
#include <string>

#include "desktop/app/engine_wiring.hpp"
#include "desktop/app/shell_command_host.hpp"
#include "desktop/app/startup.hpp"

namespace kst::desktop::app {

struct ProgramPartsEnv {
  const platform::KnownFolders* folders = nullptr;
  const Clock* clock = nullptr;
  platform::ThreadLauncher* threads = nullptr;
  std::function<platform::CredentialStore&()> credentials;
  std::function<std::shared_ptr<platform::HardwareKeyPlatform>()> hardware;  // none: the TPM node
  std::function<std::unique_ptr<platform::UrlOpener>()> url_opener;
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
  AppShellCommandHost* shell_host() { return shell_host_.get(); }

 private:
  AppCommandParts build_commands(AppState& target);
  ProgramPartsEnv env_;
  std::unique_ptr<EngineWiring> engine_;
  std::shared_ptr<AppShellCommandHost> shell_host_;
};

}  // namespace kst::desktop::app
