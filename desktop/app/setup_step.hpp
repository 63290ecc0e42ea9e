#pragma once
// The set-up step: run once on the event-loop thread when the loop is ready, it turns a process
// that holds its settings and secrets into the running application. It starts, in a fixed order,
// the front-end watchdog, the heal-retry trigger, web access's watcher and owner
// events, the mode-apply channel and thread, the deep-link listener, the sync engine (tried again
// in the background when its start fails: engine_start_retry), the autostart
// default, the periodic tasks, the file-send poll and supervisor, the tray, the hotkey and the
// main window. Most steps only log a failure; a tray that cannot be built
// fails the set-up, and the shell then stops the program. The folder-sync scheduler is its
// service's (program_services), which starts it before the shell runs.
//
// Subsystems that are not there yet are unset members of SetupServices and their steps do
// nothing.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/app/mode_apply.hpp"
#include "desktop/app/periodic_tasks.hpp"
#include "desktop/app/thread_owner.hpp"
#include "desktop/app/web_owner_events.hpp"
#include "desktop/settings/status_command.hpp"
#include "desktop/shell/setup_facilities.hpp"
#include "desktop/updater/update_check.hpp"
#include "kst/version.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

enum class EngineStartOutcome : std::uint8_t { kStarted, kNotConfigured };

// The later subsystems' parts of the set-up. Thread bodies run on their own threads.
struct SetupServices {
  std::function<void()> ui_diagnostics_loop;  // the front-end watchdog
  std::function<void()> vault_heal_retry_if_no_proof;
  std::function<void()> web_addr_watch_start;
  std::shared_ptr<WebOwnerEventSource> web_owner_events;  // read by "web-owner-events"
  std::function<void(std::function<void(std::string)> on_url)> deep_link_listen;
  std::function<void(std::string_view url)> deep_link_handle;
  // Fills the engine command sender slot before it answers kStarted.
  std::function<Result<EngineStartOutcome>()> start_sync_engine;
  std::function<void()> autostart_apply_first_run_default;
  // Whether the configured location holds this program's vault, for the start-at-login default.
  std::shared_ptr<settings::VaultProbe> vault_probe;
  std::function<void()> telemetry_ping;
  std::function<void()> auto_report;
  std::function<void()> usage_push;
  std::function<std::size_t()> materialized_sweep;
  std::function<void()> filesend_poll_task;
  std::function<void()> filesend_supervisor;  // "filesend-supervisor"; never returns
  ModeApplyServices mode_apply;
};

struct SetupEnv {
  std::shared_ptr<AppState> state;
  std::shared_ptr<shell::ShellFacilities> shell;  // the periodic tray refresh keeps it
  std::string app_version{kAppVersion};           // the application context's package version the tray names
  SetupServices services;
  updater::UpdateHost update;
  const Clock* clock = nullptr;
  TaskSleeper* sleeper = nullptr;
  const std::atomic<bool>* quitting = nullptr;
  platform::ThreadLauncher* threads = nullptr;  // threads with a system-level name
  // Every thread the set-up starts belongs to one owner, which stops and joins them all.
  // Starts a labelled thread under the guard (a failure to create one is fatal).
  std::function<void(std::string_view label, std::function<void()> body)> spawn_labelled;
  // Starts a background task.
  std::function<void(std::function<void()> body)> spawn_task;
  // Starts a thread with a system-level name; false when it could not start.
  std::function<bool(std::string_view name, std::function<void()> body)> spawn_named;
  // Runs when the owner's stop begins, before it joins (closes what a thread waits on).
  std::function<void(std::function<void()> fn)> on_stop;
};

// The set-up's threads on `owner`: they wait through it (sleeper), end once it stops (quitting)
// and the system-named ones come from `threads`. The starters hold the owner weakly: one that
// is gone starts nothing.
void setup_env_use_owner(SetupEnv& env, const std::shared_ptr<ThreadOwner>& owner, platform::ThreadLauncher& threads);

// Runs the set-up's steps in order; an error only from the tray.
Status setup_hook(AppHandle& handle, SetupEnv& env);
// What the shell does with the set-up: an error is fatal, "Failed to setup app: <error>".
void setup_hook_or_panic(AppHandle& handle, SetupEnv& env);

// The heal-retry trigger's body: a "vault-heal-retry" thread when the vault-trust notice says
// "no_proof".
void vault_heal_retry_start(RuntimeRecord& runtime,
                            const std::function<bool(std::string_view, std::function<void()>)>& spawn_named,
                            const std::function<void()>& heal_retry);
// What a clip from another device does for the self-heal: it marks a retry due and pulls the
// trigger the set-up step stored (run outside the slot's lock; nothing before the set-up).
void heal_retry_signal(RuntimeRecord& runtime);

}  // namespace kst::desktop::app
