// Process entry. "--version" prints what this build is and exits; otherwise the program runs its
// start-up sequence and then its event loop until it is asked to quit.

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "desktop/app/about.hpp"
#include "desktop/app/panic.hpp"
#include "desktop/app/program_parts.hpp"
#include "desktop/app/startup.hpp"
#include "desktop/sync/engine_host.hpp"
#include "platform/autostart.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"
#include "platform/program_file.hpp"
#include "platform/single_instance.hpp"
#include "platform/threads.hpp"
#include "platform/url_opener.hpp"

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

int run_program(int argc, char** argv) {
  using namespace kst;
  // Quit signals are taken by one thread of the shell; every thread made from here on inherits the
  // mask.
  sigset_t quit_signals;
  sigemptyset(&quit_signals);
  sigaddset(&quit_signals, SIGTERM);
  sigaddset(&quit_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);

  auto folders = platform::make_linux_known_folders();
  auto paths = platform::single_instance_paths(env_text("XDG_RUNTIME_DIR"), folders->data_dir());
  auto guard = paths ? platform::make_linux_single_instance(paths->lock_dir, paths->socket_dir)
                     : platform::make_linux_single_instance("/nonexistent", "/nonexistent");
  std::unique_ptr<platform::CredentialStore> credentials;

  desktop::app::StartupEnv env;
  env.folders = folders.get();
  env.clock = &system_clock();
  env.guard = guard.get();
  env.threads = &platform::linux_thread_launcher();
  env.credentials = [&credentials]() -> platform::CredentialStore& {
    if (!credentials) credentials = platform::make_secret_service_credential_store();
    return *credentials;
  };
  for (int i = 0; i < argc; ++i) env.args.emplace_back(argv[i]);
  std::error_code ec;
  env.working_dir = std::filesystem::current_path(ec).string();
  env.home = folders->home_dir();
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) env.user_name = std::string(pw->pw_name);

  std::unique_ptr<platform::Autostart> autostart;
  if (auto entry = platform::default_autostart_entry(*folders)) {
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) autostart = platform::make_linux_autostart(*entry, exe);
  }

  desktop::app::ShellParts parts;
  if (auto self = platform::running_program_path()) parts.program_file = platform::make_linux_program_file(*self);
  desktop::app::ProgramPartsEnv program_env;
  program_env.folders = folders.get();
  program_env.clock = env.clock;
  program_env.threads = env.threads;
  program_env.credentials = env.credentials;
  // The development passphrase is honoured only when the program was started with --dev.
  const bool dev = std::find(env.args.begin(), env.args.end(), "--dev") != env.args.end();
  program_env.dev_passphrase = desktop::sync::dev_passphrase_take(dev);
  program_env.more_commands = [&autostart](desktop::app::AppCommandParts& p) { p.autostart = autostart.get(); };
  desktop::app::ProgramParts program(std::move(program_env));
  program.install(parts);
  parts.build = [&guard](desktop::app::ShellBuilder builder, const desktop::app::AppContext& context) {
    return desktop::app::make_headless_shell(std::move(builder), context, *guard, platform::linux_thread_launcher());
  };
  return desktop::app::app_main(env, parts);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(kst::desktop::app::about_text().c_str(), stdout);
    return 0;
  }
  try {
    return run_program(argc, argv);
  } catch (const kst::desktop::app::PanicUnwind&) {
    // The panic hook has recorded it.
    return kst::desktop::app::kExitPanic;
  }
}
