#include "desktop/app/program_parts.hpp"

#include "core/base/log.hpp"
#include "desktop/app/log_file.hpp"
#include "desktop/app/named_threads.hpp"
#include "desktop/app/program_platform.hpp"
#include "desktop/app/setup_step.hpp"
#include "desktop/app/ui_diagnostics.hpp"
#include "desktop/general/one_shot_commands.hpp"
#include "platform/sleep_inhibitor.hpp"

namespace kst::desktop::app {

AppCommandParts ProgramParts::build_commands(const std::shared_ptr<AppState>& state) {
  AppCommandParts p;
  HistoryWiringEnv h;
  h.state = state;
  h.folders = env_.folders;
  h.clock = env_.clock;
  h.threads = env_.threads;
  // The display server is reached off this thread: a start never waits for a server that does not
  // answer, and a clipboard that is away is connected again once it is back.
  h.clipboard = env_.clipboard ? env_.clipboard()
                               : platform::make_reconnecting_clipboard(
                                     [](int stop_fd) {
                                       platform::ClipboardChoice choice;
                                       choice.stop_fd = stop_fd;
                                       return platform::make_system_clipboard(std::move(choice));
                                     },
                                     *env_.threads);
  history_ = std::make_unique<HistoryWiring>(std::move(h));
  history_->fill_commands(p);
  // A clip from another device lets the self-heal retry a missing proof.
  *history_->shared().received_clip_callback.lock() = [runtime = state->runtime] { heal_retry_signal(*runtime); };
  p.own_copy = [clipboard = &history_->clipboard(), runtime = state->runtime](std::string_view text) {
    return general::clipboard_write_own_text(*clipboard, runtime->own_copy_text, text);
  };
  loop_threads_ = std::make_unique<GuardedThreadLauncher>(*env_.threads);
  sync::SyncLoopEnv loop_env = history_->loop_env(*loop_threads_);
  loop_env.arrivals = p.arrivals.get();
  loop_env.sleep = platform::make_logind_sleep_watch(*env_.threads);
  loop_ = std::make_unique<sync::HistoryLinkedLoop>(*history_->service(), *loop_threads_, std::move(loop_env));

  EngineWiringEnv e;
  e.state = state;
  e.folders = env_.folders;
  e.clock = env_.clock;
  e.credentials = &env_.credentials();
  p.keyring = e.credentials;
  e.hardware = env_.hardware ? env_.hardware() : engine_wiring_default_hardware(*env_.folders);
  e.threads = env_.threads;
  e.dev_passphrase = std::move(env_.dev_passphrase);
  e.loop = loop_.get();
  e.recent_history = &history_->shared();
  e.clipboard = &history_->clipboard();
  e.lan_network = &platform::linux_tcp_network();
  e.resolver = &platform::linux_name_resolver();
  // One responder for the engine's mesh and the services.
  p.mdns = program_mdns_responder();
  e.mdns = p.mdns;
  engine_ = std::make_unique<EngineWiring>(std::move(e));
  engine_->fill_commands(p);

  if (env_.dialogs) {
    p.dialogs = env_.dialogs;
    VaultWiringEnv v;
    v.state = state;
    v.keyguard = &engine_->keyguard();
    v.device_keys = &engine_->device_keys();
    v.self_heal = engine_->self_heal();
    v.folders = env_.folders;
    v.clock = env_.clock;
    v.dialogs = env_.dialogs;
    p.vault = vault_service_new(v);
    auto keychain = std::make_shared<KeychainProbeCache>(env_.credentials, *env_.clock);
    p.report = std::make_shared<ProgramSupportReport>(state->settings, p.engine, keychain, *env_.clock);
    DiagnosticsSourceEnv d;
    d.state = state;
    d.host = p.engine;
    d.keychain = keychain;
    d.keyguard = &engine_->keyguard();
    d.clipboard = &history_->clipboard();
    d.log_dir = log_dir_path(*env_.folders);
    d.folders = env_.folders;
    d.clock = env_.clock;
    d.heal = &engine_->heal_state();
    d.credentials = &env_.credentials();
    d.device_keys = &engine_->device_keys();
    diagnostics_source_ = std::make_shared<ProgramDiagnosticsSource>(std::move(d));
    p.diagnostics = diagnostics_source_;
  }

  auto opener = env_.url_opener ? env_.url_opener() : platform::make_linux_url_opener();
  shell_host_ =
      std::make_shared<AppShellCommandHost>(state, *env_.clock, std::move(opener), log_dir_path(*env_.folders));
  if (p.report) shell_host_->set_support_source(p.report);
  if (diagnostics_source_) diagnostics_source_->set_verbose(&shell_host_->verbose_logging());
  p.shell = shell_host_;
  if (env_.more_commands) env_.more_commands(*state, p);
  return p;
}

void ProgramParts::install(ShellParts& parts) {
  parts.commands = [this](const std::shared_ptr<AppState>& state) { return build_commands(state); };
  parts.setup_services = [this](AppHandle& handle, SetupEnv& setup) {
    if (engine_) engine_->fill_setup(setup);
    if (shell_host_) {
      shell_host_->set_update_host(setup.update);
      // The watchdog's sleep in the tray ends with the stop as well.
      if (setup.on_stop) setup.on_stop([presence = main_window_] { presence->changes.close(); });
      setup.services.ui_diagnostics_loop = [&handle, host = shell_host_, sleeper = setup.sleeper,
                                            quitting = setup.quitting,
                                            presence = setup.on_stop ? main_window_ : nullptr] {
        run_guarded_thread(kThreadUiDiagnostics, [&] {
          ui_diagnostics_thread(UiDiagnosticsEnv{&handle, [&host] { return host->ui_frontend_health_text(); }, sleeper,
                                                 quitting, presence});
        });
      };
    }
  };
  // A new page has sent no pulse yet: the last one belonged to the window that was destroyed.
  parts.main_window_made = [this] {
    if (shell_host_) shell_host_->forget_pulse();
    main_window_->set(true);
  };
  parts.window_gone = [this](std::string_view label) {
    if (label == kMainWindowLabel) main_window_->set(false);
  };
}

}  // namespace kst::desktop::app
