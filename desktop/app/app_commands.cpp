#include "desktop/app/app_commands.hpp"

#include "desktop/app/folder_choice_command.hpp"
#include "desktop/app/named_threads.hpp"
#include "desktop/commands/command_registrar.hpp"
#include "desktop/commands/control_commands.hpp"
#include "desktop/diagnostics/recent_errors.hpp"
#include "desktop/foldersync/foldersync_command_table.hpp"
#include "desktop/general/general_command_table.hpp"
#include "desktop/history/history_command_table.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_command_table.hpp"
#include "desktop/settings/settings_subscribers.hpp"
#include "desktop/sync/sync_command_table.hpp"
#include "desktop/vault/vault_command_table.hpp"

namespace kst::desktop::app {
namespace {

class AppCommandsNoHotkey final : public platform::GlobalHotkey {
 public:
  Status register_accelerator(std::string_view, std::function<void()>) override {
    return Error("global shortcuts are not available in this session");
  }
  Status unregister_accelerator(std::string_view) override { return {}; }
};

class AppCommandsNoAutostart final : public platform::Autostart {
 public:
  Status enable() override { return Error("start at login is not available in this session"); }
  Status disable() override { return enable(); }
  Result<bool> is_enabled() override { return false; }
};

// The status record before the sync engine provides its own: what the settings say, not running.
class AppCommandsSettingsStatus final : public settings::StatusSource {
 public:
  explicit AppCommandsSettingsStatus(settings::SettingsStore& store) : store_(store) {}
  void vault_heal_retry_if_no_proof() override {}
  commands::StatusSnapshot build_status_snapshot() override {
    const auto c = store_.snapshot();
    commands::StatusSnapshot s;
    s.device_id = c->device_id;
    s.device_name = settings::device_display_name(*c);
    s.paused = c->paused;
    s.text_only = c->text_only;
    s.hotkey = c->hotkey;
    s.hotkey_enabled = c->hotkey_enabled;
    s.notifications = c->notifications;
    return s;
  }

 private:
  settings::SettingsStore& store_;
};

}  // namespace

std::vector<std::vector<commands::CommandEntry>> app_command_families(const AppCommandParts& parts) {
  std::vector<std::vector<commands::CommandEntry>> families;
  families.push_back(settings::settings_command_entries());
  if (parts.shell) families.push_back(shell_command_entries());
  if (parts.folder_sync) families.push_back(foldersync::foldersync_command_entries());
  if (parts.engine) families.push_back(sync::sync_command_entries());
  if (parts.vault) families.push_back(vault::vault_command_entries());
  families.push_back(vault::lan_probe_command_entries());
  families.push_back(mesh::membership_command_entries());
  families.push_back(commands::control_command_entries());
  const bool dialogs = parts.dialogs && parts.clip_history && parts.report;
  if (dialogs) families.push_back(general::dialog_command_entries());
  if (dialogs && parts.engine) families.push_back(folder_choice_command_entries());
  families.push_back(general::one_shot_command_entries());
  if (parts.history) families.push_back(history::history_command_entries());
  if (parts.dedupe) families.push_back(dedupe::dedupe_command_entries());
  return families;
}

Result<std::unique_ptr<AppCommands>> AppCommands::start(AppState& state, AppCommandParts parts,
                                                        platform::ThreadLauncher& threads, const Clock& clock) {
  std::unique_ptr<AppCommands> c(new AppCommands());
  c->parts_ = std::move(parts);
  if (!c->parts_.hotkey) {
    c->no_hotkey_ = std::make_unique<AppCommandsNoHotkey>();
    c->parts_.hotkey = c->no_hotkey_.get();
  }
  if (!c->parts_.autostart) {
    c->no_autostart_ = std::make_unique<AppCommandsNoAutostart>();
    c->parts_.autostart = c->no_autostart_.get();
  }
  if (!c->parts_.status) c->parts_.status = std::make_shared<AppCommandsSettingsStatus>(*state.settings);
  c->runtime_.emplace(settings::SettingsRuntime{*state.settings, state.runtime->live, state.engine.commands,
                                                state.shell.pause_item, *c->parts_.hotkey, c->parts_.on_hotkey,
                                                *c->parts_.autostart});
  c->subscriptions_ = settings::subscribe_settings_runtime(*c->runtime_);
  c->values_.provide(*c->runtime_);
  c->values_.provide(*c->parts_.status);
  if (c->parts_.dialogs && c->parts_.clip_history && c->parts_.report) {
    c->general_.emplace(general::GeneralRuntime{*state.settings, state.runtime->live, state.engine.commands,
                                                *c->parts_.dialogs, state.settings->folders(), *c->parts_.clip_history,
                                                *c->parts_.report});
    c->values_.provide(*c->general_);
  }
  c->one_shot_.emplace(
      general::OneShotSlots{state.runtime->arrivals, state.shell.pending_tab, state.shell.pending_deep_link});
  c->values_.provide(*c->one_shot_);
  c->lan_probes_.emplace(
      vault::LanProbeContext{*state.settings, state.pairing.lan_setup, state.pairing.setup_waiting_slot, {}});
  c->values_.provide(*c->lan_probes_);
  c->membership_ctx_.emplace(
      mesh::MembershipContext{*state.settings, state.settings->folders(), *state.lan.membership, c->readmit_});
  c->values_.provide(*c->membership_ctx_);
  if (c->parts_.shell) c->values_.provide(*c->parts_.shell);
  if (c->parts_.folder_sync) c->values_.provide(*c->parts_.folder_sync);
  if (c->parts_.engine) c->values_.provide(*c->parts_.engine);
  if (c->parts_.history) c->values_.provide(*c->parts_.history);
  if (c->parts_.history_windows) c->values_.provide(*c->parts_.history_windows);
  if (c->parts_.dedupe) c->values_.provide(*c->parts_.dedupe);
  if (c->parts_.vault) c->values_.provide(*c->parts_.vault);

  auto problems = [&clock, errors = state.runtime->recent_errors](std::string_view context, std::string_view text) {
    errors->push(static_cast<std::uint64_t>(clock.wall_ms()), context, text);
  };
  KST_TRY(auto registry, commands::command_registry_from_families(app_command_families(c->parts_), problems));
  c->registry_ = std::make_shared<const commands::CommandRegistry>(std::move(registry));
  commands::DispatcherThreads dt;
  dt.launcher = &threads;
  dt.guard = [](std::string_view label, const std::function<void()>& body) { run_guarded_thread(label, body); };
  KST_TRY(c->dispatcher_, commands::CommandDispatcher::start(c->registry_, std::move(dt)));
  return c;
}

void AppCommands::ipc_dispatch(commands::CommandCall call, std::function<void(commands::CommandReply)> reply) {
  call.state = &values_;
  dispatcher_->invoke(std::move(call), std::move(reply));
}

}  // namespace kst::desktop::app
