#include "desktop/app/app_commands.hpp"

#include <memory>
#include <vector>

#include "core/base/change_bell.hpp"
#include "desktop/app/named_threads.hpp"
#include "desktop/commands/command_registrar.hpp"
#include "desktop/diagnostics/recent_errors.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/sync/engine_host.hpp"

namespace kst::desktop::app {

std::vector<std::vector<commands::CommandEntry>> app_command_families(const AppCommandParts& parts) {
  std::vector<std::vector<commands::CommandEntry>> families;
  for (const auto& family : parts.service_families) families.push_back(family);
  return families;
}

Result<std::unique_ptr<AppCommands>> AppCommands::start(AppState& state, AppCommandParts parts,
                                                        platform::ThreadLauncher& threads, const Clock& clock) {
  std::unique_ptr<AppCommands> c(new AppCommands());
  c->parts_ = std::move(parts);
  auto families = app_command_families(c->parts_);

  PageWatchParts watch;
  AppCommands* commands = c.get();
  watch.invoke = [commands](commands::CommandCall call, std::function<void(commands::CommandReply)> reply) {
    commands->dispatcher_->invoke(std::move(call), std::move(reply));
  };
  watch.emit = [&state](std::string_view event, std::string_view payload) {
    std::shared_ptr<AppHandle> handle = *state.shell.handle.lock();
    if (handle) handle->emit(event, payload);
  };
  watch.window_open = [&state](std::string_view label) {
    std::shared_ptr<AppHandle> handle = *state.shell.handle.lock();
    return handle && handle->window_visible(label).has_value();
  };
  if (auto arrivals = c->parts_.arrivals)
    watch.counters.emplace("take_arrivals", [arrivals] { return arrivals->lock()->pushed; });
  // The history list's answer is made from the recent list's revision and the display limit alone
  // (the command keeps it by them), so those two stand for it without encoding it on every turn.
  if (auto history = c->parts_.history)
    watch.counters.emplace("get_history", [history]() -> std::uint64_t {
      const std::uint64_t limit = history->settings.snapshot()->display_limit;
      auto recent = history->shared.recent.lock();
      return recent.was_poisoned() ? 0 : recent->revision() * 1000003u + limit;
    });
  // The sources that ring on every change of what those reads answer: the watch then makes them
  // only after a ring, and an idle open window's watch sleeps.
  auto settings_changed = std::make_shared<ChangeBell>();
  if (state.settings)
    c->settings_watch_ = state.settings->subscribe(
        [bell = std::weak_ptr<ChangeBell>(settings_changed)](const settings::AppConfig&, const settings::AppConfig&) {
          if (auto b = bell.lock()) b->ring();
        });
  const auto bell_of = [&](const std::vector<ChangeBell*>& sources) {
    auto bell = std::make_shared<ChangeBell>();
    for (ChangeBell* source : sources) source->pass_on_to(bell);
    return bell;
  };
  watch.bells = c->parts_.watch_bells;
  if (auto arrivals = c->parts_.arrivals) watch.bells.emplace("take_arrivals", arrivals->read()->pushed_bell);
  watch.bells.emplace("filesend_get_privacy", settings_changed);  // made of settings alone
  if (auto history = c->parts_.history) {
    // The display limit and the largest clip are settings.
    watch.bells.emplace("get_history", bell_of({&history->shared.history_change_count, settings_changed.get()}));
    watch.bells.emplace("get_clipboard_files", bell_of({&history->shared.clipboard_files_changed}));
    watch.bells.emplace("file_clip_band", bell_of({&history->shared.clipboard_files_changed, settings_changed.get()}));
  }
  // The status record: the settings, the engine's start and stop, the loop's and the LAN peer
  // table's changes, the history (a clip from another device) and what else it shows that rings
  // (the update check's finding, the vault-trust notice, the clipboard's loss); what rings nothing
  // is looked at on the clock its answer sets (page_watch_next_look_ms).
  ChangeBell* history_changed = c->parts_.history ? &c->parts_.history->shared.history_change_count : nullptr;
  // The engine's start and stop, its loop's status and the peer table.
  ChangeBell* engine_changed = c->parts_.engine ? c->parts_.engine->status()->changes.get() : nullptr;
  if (auto engine = c->parts_.engine) {
    std::vector<ChangeBell*> sources{engine_changed, settings_changed.get()};
    if (history_changed) sources.push_back(history_changed);
    for (const auto& bell : c->parts_.status_bells) sources.push_back(bell.get());
    watch.bells.emplace("get_status", bell_of(sources));
    // The peer rows and the device list's health: the peer table (the mesh's start and stop), the
    // trusted names, the clips each device lacks (the history and the vectors the peers saved) and
    // the peer book's sightings; their ages move on the clock they draw.
    watch.bells.emplace("get_peers", bell_of({engine_changed, settings_changed.get()}));
    std::vector<ChangeBell*> health{engine_changed, settings_changed.get(), engine->peer_vectors_saved().get()};
    if (history_changed) health.push_back(history_changed);
    if (auto book = *state.lan.peer_book.lock()) health.push_back(book->changes().get());
    watch.bells.emplace("device_health", bell_of(health));
    // The journal's members, the settings it is seeded from and the peers too old to learn of them.
    watch.bells.emplace("membership_view_cmd",
                        bell_of({state.lan.membership->changes().get(), settings_changed.get(), engine_changed}));
  }
  watch.bells.emplace("pending_readmit_cmd", state.lan.readmit->changes());
  // The media budget is a setting, its use the history's size.
  if (history_changed) watch.bells.emplace("media_usage", bell_of({history_changed, settings_changed.get()}));
  // Web access and the shared files ring while they are off (their bells then hear every change,
  // `watch_bell_covers`); running, their sessions and downloads move on a clock.
  watch.bell_covers = c->parts_.watch_bell_covers;
  if (auto shared = c->parts_.watch_bells.find("shared_files_status"); shared != c->parts_.watch_bells.end()) {
    // Off, the status is its settings; its start needs the running engine.
    std::vector<ChangeBell*> sources{shared->second.get(), settings_changed.get()};
    if (engine_changed) sources.push_back(engine_changed);
    watch.bells.insert_or_assign("shared_files_status", bell_of(sources));
  }
  // The trusted devices are the vault file's, read with the settings' own rows; the LAN offers are
  // the files waiting here and those other devices left in this device's offer box, opened with
  // the engine's key. Each is heard where the folder can be watched, read on the page's clock where
  // it cannot.
  if (state.settings) {
    if (auto folder_watch = SyncFolderWatch::start(*state.settings, threads); folder_watch.ok()) {
      c->folder_watch_ = std::move(folder_watch).value();
      SyncFolderWatch* fw = c->folder_watch_.get();
      watch.bells.emplace("list_trusted_devices_v3", bell_of({fw->vault_changes().get(), settings_changed.get()}));
      watch.bell_covers.emplace("list_trusted_devices_v3", [fw] { return fw->hears_every_vault_change(); });
      if (auto waiting = c->parts_.waiting_files_changes) {
        std::vector<ChangeBell*> sources{waiting.get(), fw->offer_changes().get(), settings_changed.get()};
        if (engine_changed) sources.push_back(engine_changed);
        watch.bells.emplace("poll_incoming_lan_files", bell_of(sources));
        watch.bell_covers.emplace("poll_incoming_lan_files", [fw] { return fw->hears_every_offer_change(); });
      }
    }
  }
  watch.clock = &clock;
  c->watch_ = std::make_unique<PageWatch>(std::move(watch));
  families.push_back({commands::command_entry<PageWatchArgs, const commands::CommandCall>(
      "page_watch", commands::CommandDispatch::kSync,
      [w = c->watch_.get()](const PageWatchArgs& a, const commands::CommandCall& call) {
        return w->add(call.window, a);
      })});

  auto problems = [&clock, errors = state.runtime->recent_errors](std::string_view context, std::string_view text) {
    errors->push(static_cast<std::uint64_t>(clock.wall_ms()), context, text);
  };
  KST_TRY(auto registry, commands::command_registry_from_families(std::move(families), problems));
  c->registry_ = std::make_shared<const commands::CommandRegistry>(std::move(registry));
  commands::DispatcherThreads dt;
  dt.launcher = &threads;
  dt.guard = [](std::string_view label, const std::function<void()>& body) { run_guarded_thread(label, body); };
  KST_TRY(c->dispatcher_, commands::CommandDispatcher::start(c->registry_, std::move(dt)));
  // A watch without its thread would never tell a page of a change.
  if (auto st = c->watch_->start(threads); !st) return st.error();
  return c;
}

AppCommands::~AppCommands() {
  if (watch_) watch_->stop();
}

void AppCommands::window_gone(std::string_view label) {
  if (watch_) watch_->forget_window(label);
}

void AppCommands::ipc_dispatch(commands::CommandCall call, std::function<void(commands::CommandReply)> reply) {
  auto observed = watch_ ? watch_->observe(call, std::move(reply)) : std::move(reply);
  dispatcher_->invoke(std::move(call), std::move(observed));
}

}  // namespace kst::desktop::app
