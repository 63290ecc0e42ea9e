#include "desktop/shell/tray_actions.hpp"

#include "core/base/log.hpp"
#include "desktop/history/history_commands.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::shell {
namespace {

class ProgramTrayActions final : public TrayActions {
 public:
  explicit ProgramTrayActions(ProgramTrayActionsEnv env) : env_(std::move(env)) {}

  Status set_paused(bool paused) override {
    return env_.settings->change([paused](settings::AppConfig& c) { c.paused = paused; });
  }

  std::vector<TrayClip> recent_clips(std::size_t most) override {
    std::vector<TrayClip> out;
    auto rt = runtime();
    if (!rt) return out;
    auto recent = rt->shared.recent.lock();
    if (recent.was_poisoned()) return out;  // a poisoned list counts as empty
    for (const auto& e : *recent) {
      if (out.size() == most) break;
      if (tray_clip_shown(e.mime)) out.push_back(TrayClip{e.id, e.mime, e.preview, e.name});
    }
    return out;
  }

  std::optional<TrayClip> recent_clip(std::uint64_t id) override {
    auto rt = runtime();
    if (!rt) return std::nullopt;
    auto recent = rt->shared.recent.lock();
    if (recent.was_poisoned()) return std::nullopt;
    for (const auto& e : *recent)
      if (e.id == id) return TrayClip{e.id, e.mime, e.preview, e.name};
    return std::nullopt;
  }

  std::uint64_t recent_changes() override {
    auto rt = runtime();
    return rt ? rt->shared.history_change_count.load() : 0;
  }

  void pass_recent_changes_to(std::weak_ptr<ChangeBell> bell) override {
    if (auto rt = runtime())
      rt->shared.history_change_count.pass_on_to(std::move(bell));
    else
      log_line("warn: the tray follows no recent clips: the history is not running");
  }

  Result<Bytes> load_clip(std::string_view name) override {
    auto rt = runtime();
    if (!rt) return Error(std::string(kTrayNoEngine));
    return history::history_load_clip(*rt, name);
  }

  Status activate_clipboard(std::string_view mime, Bytes payload) override {
    auto rt = runtime();
    if (!rt) return Error(std::string(kTrayNoEngine));
    auto done = history::activate_clipboard(*rt, mime, std::move(payload));
    if (!done.ok()) return Error(done.error().message);
    return ok_status();
  }

  void send_files(std::string email) override {
    if (!env_.spawn) return;
    env_.spawn(
        [send = env_.send, email = std::move(email)]() mutable { tray_send_files_task(send, std::move(email)); });
  }

 private:
  static constexpr std::string_view kTrayNoEngine = "Sync is not running.";
  std::shared_ptr<history::HistoryRuntime> runtime() { return env_.history ? env_.history() : nullptr; }
  ProgramTrayActionsEnv env_;
};

void tray_quick_clip(TrayActions& actions, std::uint64_t id) {
  // The id was read from the slot map; the list may have moved on since, and then nothing happens.
  const std::optional<TrayClip> entry = actions.recent_clip(id);
  if (!entry) return;
  auto payload = actions.load_clip(entry->name);
  if (!payload) {
    log_line("error: tray quick-clip: " + payload.error().to_string());
    return;
  }
  if (auto st = actions.activate_clipboard(entry->mime, std::move(payload).value()); !st)
    log_line("error: tray quick-clip activation: " + st.error().to_string());
}

}  // namespace

TrayMenuHooks tray_menu_hooks(std::shared_ptr<settings::SettingsStore> settings, std::shared_ptr<TrayActions> actions,
                              TraySpawn spawn) {
  TrayMenuHooks hooks;
  hooks.toggle_pause = [settings, actions] {
    const bool paused = settings->snapshot()->paused;
    if (auto st = actions->set_paused(!paused); !st) log_line("error: pause toggle: " + st.error().to_string());
  };
  hooks.send_files = [actions](std::string email) { actions->send_files(std::move(email)); };
  hooks.quick_clip = [actions, spawn](std::uint64_t id) {
    if (spawn)
      spawn([actions, id] { tray_quick_clip(*actions, id); });
    else
      tray_quick_clip(*actions, id);
  };
  return hooks;
}

std::shared_ptr<TrayActions> make_program_tray_actions(ProgramTrayActionsEnv env) {
  return std::make_shared<ProgramTrayActions>(std::move(env));
}

}  // namespace kst::desktop::shell
