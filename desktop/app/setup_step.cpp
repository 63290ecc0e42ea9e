#include "desktop/app/setup_step.hpp"

#include <system_error>
#include <thread>

#include "core/base/log.hpp"
#include "desktop/app/engine_start_retry.hpp"
#include "desktop/app/named_threads.hpp"
#include "desktop/app/panic.hpp"
#include "desktop/app/shutdown.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/global_hotkey.hpp"

namespace kst::desktop::app {
namespace {

PeriodicTaskEnv setup_periodic_env(const SetupEnv& env) {
  PeriodicTaskEnv p;
  p.state = env.state;
  p.clock = env.clock;
  p.sleeper = env.sleeper;
  p.quitting = env.quitting;
  // Without an updater each check logs that no endpoints are set.
  p.scheduled_update_check = [state = env.state, host = env.update]() mutable {
    updater::scheduled_update_check({*state->settings, state->update}, host);
  };
  p.telemetry_ping = env.services.telemetry_ping;
  p.auto_report = env.services.auto_report;
  p.usage_push = env.services.usage_push;
  p.materialized_sweep = env.services.materialized_sweep;
  if (env.shell) {
    p.tray_menu_refresh = [shell = env.shell] { shell->tray_menu_refresh(); };
    p.tray_status_refresh = [shell = env.shell] { shell->tray_status_refresh(); };
    p.recent_changes = [shell = env.shell] { return shell->tray_recent_changes(); };
    // The bell is closed at the stop, or the refresh would sleep through it; without a stop hook
    // the tray is not followed.
    p.tray_changes = env.on_stop ? env.shell->tray_changes() : nullptr;
    if (p.tray_changes) env.on_stop([bell = p.tray_changes] { bell->close(); });
  }
  return p;
}

void setup_spawn_periodic(const SetupEnv& env, void (*task)(const PeriodicTaskEnv&), const PeriodicTaskEnv& p) {
  env.spawn_task([task, p] { task(p); });
}

// The tray is the one part whose failure ends the set-up: without it the user cannot reach a
// program that keeps no window open.
Status setup_tray_and_hotkey(const SetupEnv& env) {
  shell::ShellFacilities& shell = *env.shell;
  KST_TRY_STATUS(shell.build_tray_menu(env.app_version));
  shell.tray_menu_refresh();
  KST_TRY_STATUS(shell.build_tray_icon(kTrayIconId, shell::kTrayTooltip));
  // The tray's refresh follows the recent clips and contacts from here on.
  setup_spawn_periodic(env, tray_refresh_task, setup_periodic_env(env));
  // The picker's hotkey; one that another program holds is only logged. A session with no
  // shortcuts at all (no display) is expected, not an error.
  const auto settings = env.state->settings->snapshot();
  if (settings->hotkey_enabled) {
    if (auto st = shell.hotkey_register(settings->hotkey); !st) {
      if (platform::hotkeys_unavailable_is(st.error()))
        log_line("hotkey '" + settings->hotkey + "' not registered: " + st.error().to_string());
      else
        log_line("error: register hotkey '" + settings->hotkey + "': " + st.error().to_string());
    }
  }
  return ok_status();
}

}  // namespace

void setup_env_use_owner(SetupEnv& env, const std::shared_ptr<ThreadOwner>& owner, platform::ThreadLauncher& threads) {
  const std::weak_ptr<ThreadOwner> weak = owner;
  env.sleeper = owner.get();
  env.quitting = &owner->stopping();
  env.spawn_labelled = [weak](std::string_view label, std::function<void()> body) {
    if (auto o = weak.lock()) (void)o->start_labelled(label, std::move(body));
  };
  env.spawn_task = [weak](std::function<void()> body) {
    auto o = weak.lock();
    if (!o || !o->start_task(std::move(body))) log_line("error: background task not started: the program is ending");
  };
  env.spawn_named = [weak, &threads](std::string_view name, std::function<void()> body) {
    auto o = weak.lock();
    return o && o->start_named(threads, name, std::move(body));
  };
  env.on_stop = [weak](std::function<void()> fn) {
    if (auto o = weak.lock())
      o->on_stop(std::move(fn));
    else
      fn();
  };
}

void vault_heal_retry_start(RuntimeRecord& runtime,
                            const std::function<bool(std::string_view, std::function<void()>)>& spawn_named,
                            const std::function<void()>& heal_retry) {
  {
    auto notice = runtime.vault_trust_notice.read();
    if (notice.was_poisoned() || !*notice || (*notice)->kind != ::kst::vault::kTrustNoticeNoProof) return;
  }
  if (runtime.heal_retry_running->exchange(true)) return;  // the running retry reads the notice as it goes
  const bool started =
      spawn_named && spawn_named("vault-heal-retry", [heal_retry, running = runtime.heal_retry_running] {
        if (heal_retry) heal_retry();
        running->store(false);
      });
  if (!started) {
    runtime.heal_retry_running->store(false);
    log_line("warn: could not start the vault self-heal retry thread");
  }
}

void heal_retry_signal(RuntimeRecord& runtime) {
  runtime.heal_retry_flag.store(true);
  std::shared_ptr<std::function<void()>> trigger;
  if (auto slot = runtime.heal_retry_starter.read(); !slot.was_poisoned()) trigger = *slot;
  if (trigger && *trigger) (*trigger)();
}

Status setup_hook(AppHandle& handle, SetupEnv& env) {
  AppState& state = *env.state;
  SetupServices& svc = env.services;
  shell::ShellFacilities& shell = *env.shell;

  // The front-end watchdog starts first, so a page that never comes up still leaves its lines.
  if (svc.ui_diagnostics_loop && env.spawn_named && !env.spawn_named("ui-diagnostics", svc.ui_diagnostics_loop))
    log_line("error: ui diagnostics thread unavailable");
  // The application handle. The shell outlives every reader of the slot, so the slot shares
  // it without owning it.
  *state.shell.handle.lock() = std::shared_ptr<AppHandle>(&handle, [](AppHandle*) {});
  // The heal-retry trigger the sync loop pulls after each clip from another device.
  *state.runtime->heal_retry_starter.lock() = std::make_shared<std::function<void()>>(
      // Held by the runtime record itself, so it holds the record weakly.
      [weak = std::weak_ptr<RuntimeRecord>(state.runtime), spawn = env.spawn_named,
       retry = svc.vault_heal_retry_if_no_proof] {
        if (auto runtime = weak.lock()) vault_heal_retry_start(*runtime, spawn, retry);
      });
  // Web access's address watcher, and the thread that turns its owner events into page events,
  // notifications and log lines.
  if (svc.web_addr_watch_start) svc.web_addr_watch_start();
  const std::shared_ptr<WebOwnerEventSource> web_owner_events =
      svc.web_owner_events ? svc.web_owner_events : state.web.owner_events;
  if (web_owner_events) {
    WebOwnerEventsEnv web_env;
    web_env.state = env.state;
    web_env.source = web_owner_events;
    web_env.emit = [shell = env.shell](std::string_view event, std::string payload) {
      shell->emit(event, std::move(payload));
    };
    web_env.notify_if_enabled = [shell = env.shell, runtime = env.state->runtime](std::string_view title,
                                                                                  std::string_view body) {
      if (runtime->live.notifications.load()) shell->notify(title, body);
    };
    web_env.sleeper = env.sleeper;
    web_env.quitting = env.quitting;
    if (auto gate = web_owner_events->running_gate(); gate && env.on_stop) env.on_stop([gate] { gate->close(); });
    env.spawn_labelled(kThreadWebOwnerEvents, [web_env] { web_owner_events_thread(web_env); });
  }
  // The mode-apply channel: its sender stays in the state, so the owner's stop closes it.
  {
    auto pair = mode_apply_channel_new();
    if (env.on_stop) env.on_stop([receiver = pair.receiver] { receiver->close(); });
    *state.lan.mode_apply.lock() = std::make_shared<ModeApplySender>(pair.sender);
    ModeApplyEnv mode_env{pair.receiver, state.settings, svc.mode_apply, env.clock, env.sleeper};
    env.spawn_labelled(kThreadModeApply, [mode_env] { mode_apply_thread(mode_env); });
  }
  // Links opened while the program runs reach the deep-link handler.
  if (svc.deep_link_listen)
    svc.deep_link_listen([handle_url = svc.deep_link_handle](std::string url) {
      if (handle_url) handle_url(url);
    });
  // The sync engine; the pages lead a user without one through the set-up.
  std::optional<Error> engine_error;
  bool window_shown = false;  // shown once: a second show would only say so again in the log
  {
    // Settings the start refuses wait for a change of the location; one made meanwhile counts.
    // The bell is closed at the stop, so only a set-up with a stop hook follows it.
    auto location_changes = std::make_shared<ChangeBell>();
    settings::SettingsStore::Subscription location_watch;
    if (state.settings && env.on_stop) location_watch = engine_start_location_watch(*state.settings, location_changes);
    const std::uint64_t location_seen = location_changes->load();
    auto started = svc.start_sync_engine ? svc.start_sync_engine()
                                         : Result<EngineStartOutcome>(EngineStartOutcome::kNotConfigured);
    if (!started) {
      log_line("error: engine start: " + started.error().to_string() + "; opening window");
      engine_error = started.error();
      shell.show_main_window();
      window_shown = true;
      // A location that refused now may answer later: the start is tried again in the background.
      EngineStartRetryEnv retry{svc.start_sync_engine,
                                [weak = std::weak_ptr<AppState>(env.state)] {
                                  auto s = weak.lock();
                                  if (!s) return true;
                                  auto slot = s->engine.commands.lock();
                                  return slot.was_poisoned() || *slot != nullptr;
                                },
                                env.sleeper, env.quitting};
      if (state.settings && env.on_stop) {
        retry.location_changes = location_changes;
        retry.location_seen = location_seen;
        env.on_stop([location_changes] { location_changes->close(); });
      }
      // The watch lives as long as the thread, and the settings at least as long as the watch.
      struct Watch {
        std::shared_ptr<settings::SettingsStore> settings;
        settings::SettingsStore::Subscription subscription;
      };
      auto watch = std::make_shared<Watch>(Watch{state.settings, std::move(location_watch)});
      if (env.spawn_labelled && env.sleeper)
        env.spawn_labelled(kThreadEngineStartRetry,
                           [retry, watch, launch = started.error()] { engine_start_retry_thread(retry, launch); });
    } else if (*started == EngineStartOutcome::kStarted) {
      log_line("engine started at launch");
    } else {
      // The main window shows the set-up page here: its own "opening settings window" line follows
      // this one for the same window (both lines are the program's documented log words).
      log_line("not configured yet; opening setup window");
      shell.show_main_window();
      window_shown = true;
    }
  }
  // Start at login on by default on the first run.
  if (svc.autostart_apply_first_run_default) svc.autostart_apply_first_run_default();
  // The periodic tasks, the file-send poll and its supervisor.
  const PeriodicTaskEnv periodic = setup_periodic_env(env);
  setup_spawn_periodic(env, scheduled_update_check_task, periodic);
  setup_spawn_periodic(env, telemetry_ping_task, periodic);
  setup_spawn_periodic(env, auto_report_task, periodic);
  if (svc.filesend_poll_task) env.spawn_task(svc.filesend_poll_task);
  if (svc.filesend_supervisor) env.spawn_labelled(kThreadFilesendSupervisor, svc.filesend_supervisor);
  setup_spawn_periodic(env, usage_push_task, periodic);
  setup_spawn_periodic(env, materialized_sweep_task, periodic);
  // The tray and the hotkey need the display: a shell that still waits for one builds them once
  // it answers (its windows wait in the shell itself).
  if (!handle.display_waiting()) {
    KST_TRY_STATUS(setup_tray_and_hotkey(env));
  } else {
    SetupEnv later = env;
    later.state.reset();  // the shell keeps the job: it holds the state only while it runs
    handle.when_display([later = std::move(later), weak = std::weak_ptr<AppState>(env.state)]() mutable {
      later.state = weak.lock();
      if (!later.state) return;
      if (auto st = setup_tray_and_hotkey(later); !st) log_line("error: tray: " + st.error().to_string());
      later.state.reset();
    });
  }
  // No engine runs: the window is where the user goes on.
  if (!window_shown && !*state.engine.commands.lock()) shell.show_main_window();
  // The window that was open at the last exit opens again.
  if (state.settings->snapshot()->main_window_open && !shell.window_exists(kMainWindowLabel)) {
    log_line("restoring the main window: it was open at the last exit");
    shell.show_main_window();
  }
  // The engine's start error was kept only for the window steps above.
  engine_error.reset();
  return ok_status();
}

void setup_hook_or_panic(AppHandle& handle, SetupEnv& env) {
  if (auto st = setup_hook(handle, env); !st) KST_PANIC("Failed to setup app: " + st.error().to_string());
}

}  // namespace kst::desktop::app
