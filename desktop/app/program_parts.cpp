#include "desktop/app/program_parts.hpp"

#include "core/base/log.hpp"
#include "desktop/app/setup_step.hpp"

namespace kst::desktop::app {

AppCommandParts ProgramParts::build_commands(AppState& target) {
  AppCommandParts p;
  std::shared_ptr<AppState> state = registered_state();
  if (state) {
    EngineWiringEnv e;
    e.state = state;
    e.folders = env_.folders;
    e.clock = env_.clock;
    e.credentials = &env_.credentials();
    e.hardware = env_.hardware ? env_.hardware() : engine_wiring_default_hardware(*env_.folders);
    e.threads = env_.threads;
    e.dev_passphrase = std::move(env_.dev_passphrase);
    engine_ = std::make_unique<EngineWiring>(std::move(e));
    engine_->fill_commands(p);
    auto opener = env_.url_opener ? env_.url_opener() : platform::make_linux_url_opener();
    shell_host_ = std::make_shared<AppShellCommandHost>(state, *env_.clock, std::move(opener));
    p.shell = shell_host_;
  } else {
    log_line("error: the application state is not registered; the engine and shell commands are left out");
  }
  if (env_.more_commands) env_.more_commands(target, p);
  return p;
}

void ProgramParts::install(ShellParts& parts) {
  parts.commands = [this](AppState& state) { return build_commands(state); };
  parts.setup_services = [this](AppHandle&, SetupEnv& setup) {
    if (engine_) engine_->fill_setup(setup);
    if (shell_host_) shell_host_->set_update_host(setup.update);
  };
}

}  // namespace kst::desktop::app
