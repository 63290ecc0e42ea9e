// Process entry. The command line (command_line.hpp) is read first: the usage text, the version
// line and a refusal end the process before it touches a file or a running copy; otherwise the
// program runs its start-up sequence and then its event loop until it is asked to quit.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/base/guarded.hpp"
#include "core/base/log.hpp"
#include "core/base/memory_give_back.hpp"
#include "desktop/app/about.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/app/command_line.hpp"
#include "desktop/app/named_threads.hpp"
#include "desktop/app/panic.hpp"
#include "desktop/app/program_parts.hpp"
#include "desktop/app/shell_helpers.hpp"
#include "desktop/app/shutdown.hpp"
#include "desktop/app/startup.hpp"
#include "desktop/app/thread_owner.hpp"
#include "desktop/history/history_state.hpp"
#include "desktop/icons/window_icon.hpp"
#include "desktop/shell/quit_signals.hpp"
#include "desktop/shell/setup_facilities.hpp"
#include "desktop/shell/shell_dialogs.hpp"
#include "desktop/shell/tray_actions.hpp"
#include "desktop/shell/window_class.hpp"
#include "desktop/shell/window_process.hpp"
#include "desktop/sync/engine_host.hpp"
#include "kst/version.hpp"
#include "platform/autostart.hpp"
#include "platform/credential_store.hpp"
#include "platform/dialogs.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/known_folders.hpp"
#include "platform/notifier.hpp"
#include "platform/program_file.hpp"
#include "platform/single_instance.hpp"
#include "platform/threads.hpp"
#include "platform/tray.hpp"
#include "platform/url_opener.hpp"

namespace {

// The tray's tasks: a click's work that must not hold up the event loop (a quick clip waits for
// the sync loop). Each runs named and under the thread guard, on a thread of this one owner.
using TrayTasks = std::shared_ptr<kst::desktop::app::ThreadOwner>;

void spawn_tray_task(const TrayTasks& tasks, std::function<void()> body) {
  kst::desktop::app::GuardedThreadLauncher guarded(kst::platform::linux_thread_launcher());
  if (!tasks->start_named(guarded, kst::desktop::app::kThreadTrayTask, std::move(body)))
    kst::log_line("error: tray task not started (the program is quitting, or the system refused the thread)");
}

// The windowed shell with the tray's tasks joined as soon as its event loop ends: they reach the
// commands and the history, which start-up stops after the loop.
class TrayTaskShell final : public kst::desktop::shell::DesktopShell {
 public:
  TrayTaskShell(std::unique_ptr<kst::desktop::shell::DesktopShell> inner, TrayTasks tasks)
      : inner_(std::move(inner)), tasks_(std::move(tasks)) {}
  ~TrayTaskShell() override { tasks_->stop_and_join(); }
  kst::desktop::app::AppHandle& handle() override { return inner_->handle(); }
  int run(const std::function<bool(kst::desktop::app::AppHandle&, const kst::desktop::app::RunEvent&)>& on_run_event)
      override {
    const int code = inner_->run(on_run_event);
    tasks_->stop_and_join();
    return code;
  }

 private:
  std::unique_ptr<kst::desktop::shell::DesktopShell> inner_;
  TrayTasks tasks_;
};

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// KESTRALON_WINDOW_KEEP_S: how many seconds the window process stays with its windows all
// hidden, every time (by default 1 minute after a hide, growing to 10 minutes while the picker
// is shown again within it); the longer, the more picker shows find it loaded, the longer its
// memory is held after the last. Nothing when the variable is not a count of seconds.
std::optional<std::chrono::milliseconds> window_keep_hidden() {
  const std::optional<std::string> text = env_text("KESTRALON_WINDOW_KEEP_S");
  if (!text || text->empty() || text->size() > 9 ||
      !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::chrono::seconds(std::stoll(*text));
}

// Quit signals are taken by one thread of the shell, through the handler main installed; every
// thread made from here on inherits the mask, so no worker is interrupted by them.
void block_quit_signals_in_threads() {
  sigset_t quit_signals;
  sigemptyset(&quit_signals);
  sigaddset(&quit_signals, SIGTERM);
  sigaddset(&quit_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);
}

// The facilities of this desktop session that start-up and the services use; they outlive both.
struct SessionFacilities {
  std::unique_ptr<kst::platform::KnownFolders> folders = kst::platform::make_linux_known_folders();
  std::unique_ptr<kst::platform::SingleInstance> guard;
  std::unique_ptr<kst::platform::CredentialStore> credentials;  // opened on first use
  std::unique_ptr<kst::platform::Autostart> autostart;
  // The shortcut grabs keys only once GTK has opened an X11 display; without one it says so.
  std::unique_ptr<kst::platform::GlobalHotkey> hotkey =
      kst::platform::make_linux_global_hotkey(std::string(kst::kAppIdentifier));
  // The shell's own threads (its quit-signal watch) run under the thread guard.
  kst::desktop::app::GuardedThreadLauncher shell_threads{kst::platform::linux_thread_launcher()};
};

void session_facilities_open(SessionFacilities& s) {
  using namespace kst;
  auto paths = platform::single_instance_paths(env_text("XDG_RUNTIME_DIR"), s.folders->data_dir());
  s.guard = paths ? platform::make_linux_single_instance(paths->lock_dir, paths->socket_dir)
                  : platform::make_linux_single_instance("/nonexistent", "/nonexistent");
  if (auto entry = platform::default_autostart_entry(*s.folders)) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) s.autostart = platform::make_linux_autostart(*entry, exe);
  }
}

kst::desktop::app::StartupEnv startup_env(SessionFacilities& s, int argc, char** argv) {
  using namespace kst;
  desktop::app::StartupEnv env;
  env.folders = s.folders.get();
  env.clock = &system_clock();
  env.guard = s.guard.get();
  env.threads = &platform::linux_thread_launcher();
  env.credentials = [&s]() -> platform::CredentialStore& {
    if (!s.credentials) s.credentials = platform::make_secret_service_credential_store();
    return *s.credentials;
  };
  for (int i = 0; i < argc; ++i) env.args.emplace_back(argv[i]);
  std::error_code ec;
  env.working_dir = std::filesystem::current_path(ec).string();
  env.home = s.folders->home_dir();
  return env;
}

// The tray's quick clips reach the history once the program's commands have one.
using TrayHistory = std::shared_ptr<kst::Guarded<std::shared_ptr<kst::desktop::history::HistoryRuntime>>>;

// What the tray's tooltip is made from, once the program's commands have it: the status record's
// source and the bells that ring when the record may have changed.
struct TrayStatusParts {
  std::shared_ptr<kst::desktop::settings::StatusSource> source;
  std::vector<std::shared_ptr<kst::ChangeBell>> changes;
};
using TrayStatus = std::shared_ptr<kst::Guarded<TrayStatusParts>>;

kst::desktop::app::ProgramPartsEnv program_parts_env(const kst::desktop::app::StartupEnv& env, SessionFacilities& s,
                                                     kst::desktop::shell::ShellDialogs& dialogs,
                                                     const TrayHistory& tray_history, const TrayStatus& tray_status) {
  using namespace kst;
  desktop::app::ProgramPartsEnv program_env;
  program_env.folders = env.folders;
  program_env.clock = env.clock;
  program_env.threads = env.threads;
  program_env.credentials = env.credentials;
  // The windowed shell attaches the native dialogs; without it they say there are none.
  program_env.dialogs = &dialogs;
  program_env.home = env.home;
  // The development passphrase is honoured only when the program was started with --dev.
  const bool dev = desktop::app::command_line_has(env.args, "--dev");
  program_env.dev_passphrase = desktop::sync::dev_passphrase_take(dev);
  program_env.more_commands = [&s, tray_history, tray_status](desktop::app::AppState&,
                                                              desktop::app::AppCommandParts& p) {
    *tray_history->lock() = p.history;
    {
      auto status = tray_status->lock();
      status->source = p.status;
      // The engine's start, stop and syncs, and the rest of what the record shows that rings.
      if (p.engine) status->changes.push_back(p.engine->status()->changes);
      status->changes.insert(status->changes.end(), p.status_bells.begin(), p.status_bells.end());
    }
    p.autostart = s.autostart.get();
    p.hotkey = s.hotkey.get();
  };
  return program_env;
}

// What the windowed shell adds to the session: the URL opener, the notifier, the tray and the
// owner of its tasks.
struct WindowFacilities {
  std::unique_ptr<kst::platform::UrlOpener> opener = kst::platform::make_linux_url_opener();
  std::unique_ptr<kst::platform::Notifier> notifier = kst::platform::make_linux_notifier("Kestralon");
  std::unique_ptr<kst::platform::Tray> tray;
  TrayTasks tray_tasks = std::make_shared<kst::desktop::app::ThreadOwner>();
};

// The windowed shell when a display is there; without one the program runs headless.
void shell_build_install(kst::desktop::app::ShellParts& parts, SessionFacilities& s, WindowFacilities& w,
                         kst::desktop::shell::ShellDialogs& dialogs, const TrayHistory& tray_history,
                         const TrayStatus& tray_status, bool automation,
                         std::vector<std::string> env_set_for_the_tray) {
  using namespace kst;
  parts.build =
      [&parts, &s, &w, &dialogs, tray_history, tray_status, automation, env_set_for_the_tray](
          desktop::shell::ShellBuilder builder,
          const desktop::shell::AppContext& context) -> Result<std::unique_ptr<desktop::shell::DesktopShell>> {
    const auto display = desktop::shell::gtk_shell_open_display();
    if (!display.opened && !display.late) {
      log_line("no display: running without windows");
      return desktop::shell::make_headless_shell(std::move(builder), context, *s.guard, s.shell_threads);
    }
    w.tray = platform::make_linux_tray();
    // GTK's dialogs need its display: one that answers late brings them then. They open over the
    // main window, which the window process shows under the program's class and the title of
    // window_host's table.
    const auto attach_dialogs = [&dialogs] {
      dialogs.attach(platform::make_gtk_dialogs(platform::gtk_default_context_poster(),
                                                {std::string(desktop::shell::kWindowClass), "Kestralon"}));
    };
    if (display.opened) attach_dialogs();
    // The set-up step builds the tray, registers the hotkey and shows notifications through these.
    parts.shell_facilities = [&w, &dialogs, tray_history, tray_status](
                                 desktop::app::AppHandle& handle,
                                 const std::shared_ptr<desktop::app::AppState>& state) {
      const TrayTasks tasks = w.tray_tasks;
      // The shell's part of the state, kept alive with the whole.
      const std::shared_ptr<desktop::shell::ShellState> shell_state(state, &state->shell);
      desktop::shell::ProgramTrayActionsEnv actions;
      actions.settings = state->settings;
      actions.send = desktop::shell::program_tray_send_services(dialogs, shell_state);
      actions.history = [tray_history] { return *tray_history->lock(); };
      actions.spawn = [tasks](std::function<void()> body) { spawn_tray_task(tasks, std::move(body)); };
      desktop::shell::WindowedShellEnv shell;
      shell.handle = &handle;
      shell.state = shell_state;
      shell.settings = state->settings;
      shell.quit = [&handle, weak = std::weak_ptr<desktop::app::AppState>(state)] {
        const auto s = weak.lock();
        desktop::app::tray_quit(handle, s.get());
      };
      shell.tray = w.tray.get();
      shell.tray_icon = desktop::icons::window_icon();
      {
        const TrayStatusParts status = *tray_status->lock();
        if (status.source) shell.status = [source = status.source] { return source->build_status_brief(); };
        shell.status_changes = status.changes;
      }
      shell.notifier = w.notifier.get();
      shell.actions = desktop::shell::make_program_tray_actions(std::move(actions));
      shell.spawn = [tasks](std::function<void()> body) { spawn_tray_task(tasks, std::move(body)); };
      return desktop::shell::make_windowed_shell_facilities(std::move(shell));
    };
    desktop::shell::GtkShellOptions options;
    // The image this process runs, even once an update has replaced the file: the window process
    // then speaks the same link as the program that starts it.
    options.window_program = "/proc/self/exe";
    options.window_env_unset = env_set_for_the_tray;
    if (display.opened) options.window_env_set = display.opened->window_env;
    options.display_late = display.late;
    options.display_opened = attach_dialogs;
    options.automation = automation;
    if (const auto keep = window_keep_hidden()) options.window_keep_hidden_first = options.window_keep_hidden = *keep;
    // A link the page follows opens on a task: the opener waits for its launcher's answer.
    options.open_url = [&w](std::string url) {
      spawn_tray_task(w.tray_tasks, [&w, url = std::move(url)] {
        if (auto st = desktop::app::open_url(*w.opener, url); !st.ok())
          log_line("warn: link not opened: " + st.error().message);
      });
    };
    options.hotkey = s.hotkey.get();
    options.notifier = w.notifier.get();
    options.tray = w.tray.get();
    auto shell =
        desktop::shell::make_gtk_shell(std::move(builder), context, *s.guard, s.shell_threads, std::move(options));
    if (!shell) return std::move(shell).error();
    return std::unique_ptr<desktop::shell::DesktopShell>(
        std::make_unique<TrayTaskShell>(std::move(shell).value(), w.tray_tasks));
  };
}

// The session's facilities, the start-up environment, the program's own parts, the shell, then
// the start-up sequence. Declaration order is the reverse of the stop order: the windows' tray
// and notifier go before the program's parts, which go before the session's facilities.
int run_program(int argc, char** argv, std::vector<std::string> env_set_for_the_tray) {
  using namespace kst;
  block_quit_signals_in_threads();
  SessionFacilities session;
  session_facilities_open(session);
  desktop::app::StartupEnv env = startup_env(session, argc, argv);

  desktop::app::ShellParts parts;
  if (auto self = platform::running_program_path()) parts.program_file = platform::make_linux_program_file(*self);
  desktop::shell::ShellDialogs dialogs;
  auto tray_history = std::make_shared<Guarded<std::shared_ptr<desktop::history::HistoryRuntime>>>();
  auto tray_status = std::make_shared<Guarded<TrayStatusParts>>();
  desktop::app::ProgramParts program(program_parts_env(env, session, dialogs, tray_history, tray_status));
  program.install(parts);
  const bool automation = desktop::app::command_line_has(env.args, "--automation");

  WindowFacilities windows;
  shell_build_install(parts, session, windows, dialogs, tray_history, tray_status, automation,
                      std::move(env_set_for_the_tray));
  return desktop::app::app_main(env, parts);
}

// Before every library's initialiser (one of them starts a thread that never blocks signals) and
// before `main`: from here on a SIGTERM or SIGINT at any moment ends the program cleanly.
void install_quit_first(int argc, char** argv, char**) {
  // The window process ends on these signals at once; it has nothing of its own to save.
  if (argc >= 2 && argv[1] == kst::desktop::shell::kWindowHostFlag) return;
  if (!kst::desktop::shell::install_quit_signal_handler()) std::fputs("warning: quit signals not handled\n", stderr);
}
[[gnu::used, gnu::section(".preinit_array")]] void (*const quit_first)(int, char**, char**) = &install_quit_first;

// The native entry point: the usage text, the version line, a refusal of what the command line
// does not know, the window process, or the program with its panic caught.
int process_entry_main(int argc, char** argv) {
  using kst::desktop::app::CommandLineAction;
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const kst::desktop::app::CommandLine line = kst::desktop::app::command_line_read(args);
  if (!line.refused.empty()) {
    std::fprintf(stderr, "kestralon: %s\n\n%s", line.refused.c_str(), kst::desktop::app::command_line_usage().c_str());
    return kst::desktop::app::kExitUsage;
  }
  switch (line.action) {
    case CommandLineAction::kUsage:
      std::fputs(kst::desktop::app::command_line_usage().c_str(), stdout);
      return 0;
    case CommandLineAction::kVersion:
      std::puts(kst::desktop::app::version_line().c_str());
      return 0;
    case CommandLineAction::kWindowHost: {
      const auto host = kst::desktop::shell::window_process_args(args);
      auto context = kst::desktop::app::generate_app_context();
      if (!host || !context) {
        std::fputs("window process: started without its link\n", stderr);
        return 2;
      }
      return kst::desktop::shell::window_process_main(*host, std::move(context).value());
    }
    case CommandLineAction::kRun:
      break;
  }
  // Before any thread: a large clip's blocks go back to the system when freed.
  kst::memory_thresholds_fix();
  try {
    return run_program(argc, argv, kst::desktop::shell::gtk_shell_prepare_process());
  } catch (const kst::desktop::app::PanicUnwind&) {
    // The panic hook has recorded it.
    return kst::desktop::app::kExitPanic;
  }
}

}  // namespace

int main(int argc, char** argv) { return process_entry_main(argc, argv); }
