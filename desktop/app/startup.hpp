#pragma once
// The program from its entry to the end of the event loop: log and panic hook, the single-instance
// probe, the clean-up of materialized clip files, the settings, the usage store, the application
// state, the report of a previous crash, the pending self-heal notice, the cached account
// credentials, the shell's registrations, the application context and the event loop.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "desktop/app/app_commands.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/service/service_list.hpp"
#include "desktop/shell/desktop_shell.hpp"
#include "desktop/shell/setup_facilities.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"
#include "platform/program_file.hpp"
#include "platform/single_instance.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

struct SetupEnv;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr std::size_t kContextStackBytes = 8'388'608;

// What the start-up sequence runs on.
struct StartupEnv {
  const platform::KnownFolders* folders = nullptr;
  const Clock* clock = nullptr;
  platform::SingleInstance* guard = nullptr;
  platform::ThreadLauncher* threads = nullptr;
  // The keychain, made on first use; start-up opens its link ahead on a helper.
  std::function<platform::CredentialStore&()> credentials;
  std::vector<std::string> args;  // the program's own path first
  std::string working_dir;
  std::optional<std::filesystem::path> home;
};

// The parts a later build replaces: the context generator and the shell.
struct ShellParts {
  std::function<Result<shell::AppContext>()> generate_context = generate_app_context;
  std::function<Result<std::unique_ptr<shell::DesktopShell>>(shell::ShellBuilder, const shell::AppContext&)> build;
  std::function<void(std::string_view)> deep_link_handle;  // none: deep_link_handle of deep_link.hpp
  // The tray, windows, hotkey and notifications the set-up step uses; none: the headless ones.
  std::function<std::unique_ptr<shell::ShellFacilities>(AppHandle&, const std::shared_ptr<AppState>&)> shell_facilities;
  // The file an installed update replaces; none: updates cannot be installed.
  std::shared_ptr<platform::ProgramFile> program_file;
  // What the command families need of the shell and the engine; none: only the families that
  // need nothing more are registered. They are asked before the services start, which borrow them.
  std::function<AppCommandParts(const std::shared_ptr<AppState>&)> commands;
  // Adds the running program's services (the sync engine...) to the set-up step before it runs.
  std::function<void(AppHandle&, SetupEnv&)> setup_services;
  // Handed to the shell as `ShellBuilder::main_window_made` and (beside the page watch's)
  // `ShellBuilder::window_gone`.
  std::function<void()> main_window_made;
  std::function<void(std::string_view label)> window_gone;
};

// Runs the whole sequence and answers the process's exit code (0, 1 or 101).
int app_main(StartupEnv& env, ShellParts& parts);

// Steps that start-up runs once the state exists, one function each.
// The previous run's crash: kept in the state's crash slot, logged with its backtrace lines
// scrubbed of private words (the settings' names and `peer_names`); the marker file is gone afterwards.
void startup_report_previous_crash(AppState& state, const std::optional<std::filesystem::path>& marker,
                                   const std::optional<std::filesystem::path>& home,
                                   const std::vector<std::string>& peer_names);
// A pending self-heal notice of a known kind becomes the state's self-heal notice.
void startup_copy_pending_selfheal(AppState& state);

}  // namespace kst::desktop::app
