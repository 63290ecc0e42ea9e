#include "desktop/app/startup.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/vault/exchange_records.hpp"
#include "desktop/account/account_service.hpp"
#include "desktop/app/command_line.hpp"
#include "desktop/app/crash_marker.hpp"
#include "desktop/app/diagnostics_source.hpp"
#include "desktop/app/log_file.hpp"
#include "desktop/app/named_threads.hpp"
#include "desktop/app/panic.hpp"
#include "desktop/app/program_services.hpp"
#include "desktop/app/setup_step.hpp"
#include "desktop/app/shutdown.hpp"
#include "desktop/app/temporaries_sweep.hpp"
#include "desktop/diagnostics/diagnostics_service.hpp"
#include "desktop/diagnostics/recent_errors.hpp"
#include "desktop/diagnostics/report_scrub.hpp"
#include "desktop/history/materialized_sweep.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_service.hpp"
#include "desktop/shell/deep_link.hpp"
#include "desktop/shell/single_instance.hpp"
#include "desktop/sync/sync_service.hpp"
#include "desktop/updater/update_failure.hpp"
#include "desktop/usage/usage_db.hpp"
#include "desktop/vault/vault_service.hpp"
#include "kst/version.hpp"

namespace kst::desktop::app {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<usage::UsageStore> startup_open_usage_store(const platform::KnownFolders& folders,
                                                            const std::string& device_id) {
  auto store = std::make_shared<usage::UsageStore>();
  store->device_id = device_id;
  Result<std::unique_ptr<usage::UsageDb>> db = Error("no data dir");
  if (auto data = folders.data_dir()) db = usage::usage_db_create(*data / "usage.db", device_id);
  if (!db) {
    log_line("warn: open usage.db failed (" + db.error().to_string() + "); using in-memory usage store");
    db = usage::usage_db_open();
    if (!db) log_line("warn: in-memory usage store failed (" + db.error().to_string() + "); usage disabled");
  }
  if (db) store->db = std::move(db).value();
  return store;
}

// Builds the context on its own thread with an 8 MiB stack; nullopt (after its stderr
// line) when it failed while running. A thread that cannot start is a panic.
std::optional<shell::AppContext> startup_build_context(platform::ThreadLauncher& threads,
                                                       const std::function<Result<shell::AppContext>()>& generate) {
  std::optional<Result<shell::AppContext>> built;
  bool threw = false;
  auto thread = threads.start(platform::ThreadSpec{"", kContextStackBytes}, [&] {
    try {
      built.emplace(generate());
    } catch (...) {
      threw = true;
    }
  });
  if (!thread) KST_PANIC("unable to create thread with 8MiB stack");
  (*thread)->join();
  if (threw || !built || !built->ok()) {
    std::fputs("error: the generated application context failed during creation\n", stderr);
    return std::nullopt;
  }
  return std::move(*built).value();
}

// What the services start from: this process's clock, folders and threads, and the settings.
service::ServiceContext startup_service_context(const StartupEnv& env,
                                                std::shared_ptr<settings::SettingsStore> settings) {
  service::ServiceContext context;
  context.clock = env.clock;
  context.settings = std::move(settings);
  context.folders = env.folders;
  context.threads = env.threads;
  context.guard = [](std::string_view label, const std::function<void()>& body) { run_guarded_thread(label, body); };
  return context;
}

// Set by an installed update; the program starts again after its event loop ended.
std::atomic<bool>& startup_restart_requested() {
  static std::atomic<bool> requested{false};
  return requested;
}

// The set-up step with what this process has: the parts the shell was given, the updater of this
// build, and the services found in the list; a step whose service is not in it is left empty and
// the set-up skips it.
void shell_setup_step(AppHandle& handle, const std::shared_ptr<AppState>& state, const StartupEnv& env,
                      const ShellParts& parts, const shell::AppContext& context, settings::SettingsService* settings,
                      service::ServiceList* services, const std::shared_ptr<ThreadOwner>& background) {
  std::shared_ptr<shell::ShellFacilities> shell =
      parts.shell_facilities ? parts.shell_facilities(handle, state) : shell::make_headless_shell_facilities(handle);
  SetupEnv setup;
  setup.state = state;
  setup.shell = shell;
  setup.app_version = shell::package_version_text(context.package);
  setup.clock = env.clock;
  setup.threads = env.threads;
  setup_env_use_owner(setup, background, *env.threads);

  const std::shared_ptr<platform::ProgramFile> program = parts.program_file;
  // The updater's endpoints and key are the context's plug-in configuration.
  setup.update.build_updater = [program,
                                config = updater::updater_config_from_context(
                                    context.plugins, context.version)]() -> Result<std::unique_ptr<updater::Updater>> {
    if (!program)
      return updater::updater_error(updater::UpdaterFailureKind::kExtractPath,
                                    "Failed to determine updater package extract path.");
    return updater::Updater::build(config, *program);
  };
  setup.update.notify = [shell](std::string_view title, std::string_view body) { shell->notify(title, body); };
  setup.update.shutdown = [&handle, state] { app_shutdown(handle, state.get()); };
  setup.update.restart = [&handle] {
    startup_restart_requested().store(true);
    handle.exit(kExitOk);
  };
  setup.update.clock = env.clock;
  if (auto* d = services ? services->find<diagnostics::DiagnosticsService>() : nullptr) {
    setup.update.telemetry_event = [d](std::string_view event, std::string_view detail) {
      d->telemetry_record_event(event, detail);
    };
    if (auto* v = services->find<vault::VaultService>()) v->context().telemetry_event = setup.update.telemetry_event;
    if (auto* s = services->find<sync::SyncService>()) s->host().deps().telemetry_event = setup.update.telemetry_event;
  }
  setup.services.mode_apply.notify = setup.update.notify;
  setup.services.deep_link_handle = parts.deep_link_handle;
  setup.services.materialized_sweep = [folders = env.folders, clock = env.clock] {
    return history::materialized_sweep(history::materialized_dir(*folders), *clock, history::kMaterializedMaxAge);
  };
  if (parts.setup_services) parts.setup_services(handle, setup);
  if (auto* d = services ? services->find<diagnostics::DiagnosticsService>() : nullptr) {
    setup.services.auto_report = [d] { d->report_send_automatic(); };
    setup.services.telemetry_ping = [d] { d->telemetry_ping(); };
  }
  if (auto* a = services ? services->find<account::AccountService>() : nullptr)
    setup.services.usage_push = [a] { a->usage_push(); };
  if (settings && setup.services.vault_probe)
    setup.services.autostart_apply_first_run_default = [settings, probe = setup.services.vault_probe] {
      settings->autostart_apply_first_run_default(*probe);
    };
  setup_hook_or_panic(handle, setup);
}

}  // namespace

void startup_report_previous_crash(AppState& state, const std::optional<fs::path>& marker,
                                   const std::optional<fs::path>& home, const std::vector<std::string>& peer_names) {
  auto info = crash_marker_take(marker);
  auto crash = state.runtime->crash.lock();
  *crash = info;
  if (!info) return;
  log_line("previous run ended in a panic (v" + info->version + "); a report is offered");
  const auto scrubber = diagnostics::report_scrub_terms_collect(*state.settings->snapshot(), home, peer_names);
  for (const auto& line : crash_backtrace_lines(info->backtrace))
    log_line("crash backtrace: " + log_outside(diagnostics::report_scrub_text(scrubber, line)));
}

void startup_copy_pending_selfheal(AppState& state) {
  const auto settings = state.settings->snapshot();
  if (!settings->pending_selfheal) return;
  // Only a notice of a kind this version knows is shown.
  if (!kst::vault::selfheal_kind_parse(settings->pending_selfheal->what)) return;
  auto slot = state.runtime->selfheal_notice.lock();
  *slot = *settings->pending_selfheal;
}

int app_main(StartupEnv& env, ShellParts& parts) {
  const platform::KnownFolders& folders = *env.folders;
  const Clock& clock = *env.clock;
  auto log = log_init(folders, clock);
  PanicHookConfig hook;
  hook.clock = &clock;
  hook.marker_path = crash_marker_path(folders);
  hook.version = std::string(kAppVersion);
  hook.capture_backtrace = backtrace_enabled_by_environment();
  hook.quitting = &app_quitting();
  // Made before the state, so a panic during start-up is listed too; the state takes it over.
  auto recent_errors = std::make_shared<diagnostics::RecentErrors>();
  hook.recent_error = [&clock, recent_errors](std::string_view context, std::string_view message) {
    recent_errors->push(static_cast<std::uint64_t>(clock.wall_ms()), context, message);
  };
  hook.pid = platform::current_process_id();
  // A run starts as no quit: the flag a previous run in this process set (the tests run several)
  // would keep this run's panics from leaving their marker.
  app_quitting().store(false);
  const PanicHookInstall panic_hook(std::move(hook));
  log_line(std::string(kPackageName) + " v" + std::string(kAppVersion) + " starting");
  log_line("clipboard backend: native");

  if (!shell::acquire_singleton_mutex(*env.guard)) {
    const auto outcome = shell::launch_handover(*env.guard, clock, env.working_dir, env.args,
                                                [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    if (outcome != shell::HandoverOutcome::kTookOver) {
      app_quitting().store(true);
      return outcome == shell::HandoverOutcome::kRefused ? kExitFailure : kExitOk;
    }
  }

  // The keyring's first call opens its session (the bus, the service's key exchange): tens of
  // milliseconds that the services' start and then the engine's would wait for in turn. Opened on
  // a helper meanwhile, the first read finds it open or waits only for the rest; joined on return.
  std::unique_ptr<platform::ThreadHandle> keyring_ahead;
  if (env.credentials && env.threads) {
    platform::CredentialStore& store = env.credentials();
    auto started = env.threads->start(platform::ThreadSpec{"keyring-open"}, [&store] { store.connect_ahead(); });
    if (started) keyring_ahead = std::move(started).value();
  }

  const std::size_t swept =
      history::materialized_sweep(history::materialized_dir(folders), clock, history::kMaterializedMaxAge);
  log_line("swept " + std::to_string(swept) + " materialized files");
  store_temporaries_sweep(folders, clock);

  std::shared_ptr<settings::SettingsStore> settings = settings::SettingsStore::open_at_startup(folders, clock);
  if (!settings) return kExitFailure;
  const std::string device_id = settings->snapshot()->device_id;

  auto usage = startup_open_usage_store(folders, device_id);
  auto state = app_state_new(settings, nullptr, usage);
  state->runtime->recent_errors = recent_errors;
  startup_report_previous_crash(*state, crash_marker_path(folders), env.home, remembered_peer_names(folders));
  startup_copy_pending_selfheal(*state);

  shell::ShellBuilder builder;
  builder.page_load_hook = [](std::string_view window, bool finished) {
    log_line("ui page load: window=" + std::string(window) + " event=" + (finished ? "Finished" : "Started"));
  };
  builder.second_launch = [deep = parts.deep_link_handle, state](
                              AppHandle& handle, const std::vector<std::string>& args, std::string_view cwd) {
    const std::function<void(std::string_view)> ours = [&handle, &state](std::string_view url) {
      shell::deep_link_handle(handle, state->shell, url);
    };
    shell::single_instance_second_launch(handle, args, cwd, deep ? deep : ours);
  };
  builder.settings = state->settings;
  builder.quit = [state](AppHandle& handle) { tray_quit(handle, state.get()); };
  builder.main_window_made = parts.main_window_made;
  // Filled once the dispatcher runs, before the shell runs the set-up step.
  settings::SettingsService* started_settings = nullptr;
  service::ServiceList* started_services = nullptr;
  // The set-up's threads reach the shell and the commands: they are joined as soon as the loop ends.
  auto background = std::make_shared<ThreadOwner>();
  // Built before the commands: the version the pages show is its package's.
  auto context = startup_build_context(*env.threads, parts.generate_context);
  if (!context) return kExitPanic;
  builder.setup_hook = [state, &env, &parts, &context, &started_settings, &started_services,
                        background](AppHandle& handle) {
    shell_setup_step(handle, state, env, parts, *context, started_settings, started_services, background);
  };
  AppCommandParts command_parts = parts.commands ? parts.commands(state) : AppCommandParts{};
  command_parts.app_version = shell::package_version_text(context->package);
  // The commands borrow the services, so they start first and stop after the dispatcher.
  auto services = program_services_start(startup_service_context(env, settings), *state, command_parts);
  if (!services) return kExitFailure;
  started_settings = (*services)->find<settings::SettingsService>();
  started_services = services->get();
  // Every mesh started from now on answers the services' request kinds (file offers, usage rows,
  // sightings... from members) and hands them the requests before any hello (pairing requests).
  *state->lan.service_routes.lock() = [list = services->get()](kst::lan::RequestHandlers& handlers,
                                                               kst::mesh::MeshState& mesh) {
    return list->register_lan_routes(handlers, mesh);
  };
  *state->lan.service_pre_auth.lock() = (*services)->lan_pre_auth_handler();
  // Declared before the shell, so it stops after the shell no longer calls it.
  auto app_commands = AppCommands::start(*state, std::move(command_parts), *env.threads, clock);
  if (app_commands) {
    builder.invoke = [c = app_commands->get()](commands::CommandCall call,
                                               std::function<void(commands::CommandReply)> r) {
      c->ipc_dispatch(std::move(call), std::move(r));
    };
    // A driven program says which commands it answers and which of them run as tasks, so a test
    // can hold the pages' calls and the command list against this very registry.
    if (command_line_has(env.args, "--automation")) {
      std::string names = "automation: commands registered:";
      std::string tasks = "automation: commands run as tasks:";
      for (const auto& entry : (*app_commands)->registry().entries()) {
        names.append(" ").append(entry.name);
        if (entry.dispatch == commands::CommandDispatch::kAsync) tasks.append(" ").append(entry.name);
      }
      log_line(names);
      log_line(tasks);
    }
  } else {
    log_line("error: the command dispatcher did not start: " + app_commands.error().to_string());
  }
  // A window gone: its page's watches go, and the watchdog hears of a main window's.
  builder.window_gone = [c = app_commands ? app_commands->get() : nullptr,
                         gone = parts.window_gone](std::string_view label) {
    if (c) c->window_gone(label);
    if (gone) gone(label);
  };

  auto shell = parts.build(std::move(builder), *context);
  if (!shell) {
    log_line("error: " + shell.error().to_string());
    return kExitFailure;
  }
  const int code = (*shell)->run(
      [state](AppHandle& handle, const RunEvent& event) { return app_run_event(handle, state.get(), event); });
  background->stop_and_join();
  // The services stop with this function: no mesh started after it may reach them.
  *state->lan.service_routes.lock() = nullptr;
  *state->lan.service_pre_auth.lock() = nullptr;
  // An installed update starts the new program only once this shell has stopped taking
  // hand-overs: the new copy then waits for the singleton instead of handing its launch to us.
  shell->reset();
  if (startup_restart_requested().load() && parts.program_file) {
    if (auto st = parts.program_file->start_again(env.args); !st)
      log_line("error: restart after update: " + st.error().to_string());
  }
  return code;
}

}  // namespace kst::desktop::app
