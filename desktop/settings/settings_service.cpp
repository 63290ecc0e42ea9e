#include "desktop/settings/settings_service.hpp"

#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_command_table.hpp"
#include "desktop/settings/settings_subscribers.hpp"

namespace kst::desktop::settings {
namespace {

class NoAutostart final : public platform::Autostart {
 public:
  Status enable() override { return Error("start at login is not available in this session"); }
  // Turning it off is refused with the same error, whereas asking for the state succeeds with
  // false.
  Status disable() override { return enable(); }
  Result<bool> is_enabled() override { return false; }
};

// The status record before the sync engine provides its own: what the settings say, not running.
class SettingsOnlyStatus final : public StatusSource {
 public:
  explicit SettingsOnlyStatus(std::shared_ptr<SettingsStore> store) : store_(std::move(store)) {}
  void vault_heal_retry_if_no_proof() override {}
  commands::StatusSnapshot build_status_snapshot() override {
    const auto c = store_->snapshot();
    commands::StatusSnapshot s;
    s.device_id = c->device_id;
    s.device_name = device_display_name(*c);
    s.paused = c->paused;
    s.text_only = c->text_only;
    s.hotkey = c->hotkey;
    s.hotkey_enabled = c->hotkey_enabled;
    s.notifications = c->notifications;
    return s;
  }

 private:
  std::shared_ptr<SettingsStore> store_;
};

}  // namespace

SettingsService::SettingsService(SettingsServiceParts parts) : parts_(std::move(parts)) {}

SettingsService::~SettingsService() { stop(); }

Status SettingsService::start(service::ServiceContext& context) {
  if (!context.settings) return Error("no settings store");
  if (!parts_.live || !parts_.tray_pause)
    return Error("the running copies and the tray's pause item are not handed in");
  if (!parts_.hotkey) {
    no_hotkey_ = platform::make_unavailable_global_hotkey();
    parts_.hotkey = no_hotkey_.get();
  }
  if (!parts_.autostart) {
    no_autostart_ = std::make_unique<NoAutostart>();
    parts_.autostart = no_autostart_.get();
  }
  if (!parts_.status) parts_.status = std::make_shared<SettingsOnlyStatus>(context.settings);
  // A missing shell action does not fail the start; the shortcut then keeps this empty function.
  std::function<void()> on_hotkey = [] {};
  if (auto shortcut = context.need<ShortcutAction>(name(), "shell"); shortcut.ok())
    on_hotkey = [action = *shortcut] { action->shortcut_pressed(); };
  runtime_.emplace(SettingsRuntime{*context.settings, *parts_.live, *parts_.tray_pause, *parts_.hotkey,
                                   std::move(on_hotkey), *parts_.autostart, parts_.app_version});
  subscriptions_ = subscribe_settings_runtime(*runtime_);
  return {};
}

// Each dropped subscription takes the settings lock, so this must not run inside a subscriber or
// verifier. The runtime stays, and commands() still answers afterwards.
void SettingsService::stop() { subscriptions_.clear(); }

std::vector<commands::CommandEntry> SettingsService::commands() {
  // The runtime is set only after the status source has been filled in, so this check covers both
  // dereferences below.
  if (!runtime_) return {};
  return settings_command_entries(*runtime_, *parts_.status);
}

void SettingsService::autostart_apply_first_run_default(VaultProbe& probe) {
  // The qualified name reaches the free function; unqualified, it would find this member instead.
  if (runtime_) settings::autostart_apply_first_run_default(*runtime_, probe);
}

}  // namespace kst::desktop::settings
