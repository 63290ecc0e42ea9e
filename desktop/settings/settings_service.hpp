#pragma once
// The settings commands as one of the program's services. It keeps the running copies and the
// tray's pause mark in step with each save while it runs, and its rows run against its own
// runtime and status source. What it borrows (the running copies, the tray's slot) belongs to the
// program and outlives the service; a missing
// shortcut or start-at-login facility refuses every change with a sentence that says so, and a
// missing status source answers the record from the settings alone, the engine not running.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/service/service.hpp"
#include "desktop/settings/settings_runtime.hpp"
#include "desktop/settings/status_command.hpp"

namespace kst::desktop::settings {

// What the shortcut does, which the shell service implements (it toggles the picker).
class ShortcutAction {
 public:
  virtual ~ShortcutAction() = default;
  virtual void shortcut_pressed() = 0;
};

// What the program hands the service besides its context; the shortcut's action is the shell
// service's (none started: a press does nothing).
struct SettingsServiceParts {
  LiveSettings* live = nullptr;
  TrayPauseSlot* tray_pause = nullptr;
  platform::GlobalHotkey* hotkey = nullptr;  // none: shortcuts are not available
  platform::Autostart* autostart = nullptr;  // none: start at login is not available
  std::shared_ptr<StatusSource> status;      // get_status's record; none: from the settings
  std::string app_version;                   // the version get_status names; empty: the build's
};

class SettingsService final : public service::Service {
 public:
  explicit SettingsService(SettingsServiceParts parts);
  ~SettingsService() override;

  std::string_view name() const override { return "settings"; }
  std::vector<std::string_view> needs() const override { return {"shell"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override;
  std::vector<commands::CommandEntry> commands() override;

  // Its runtime, for the families not yet on the contract that take it (the history limits);
  // null before start.
  SettingsRuntime* runtime() { return runtime_ ? &*runtime_ : nullptr; }
  // The running copies it keeps in step; none when none were handed in.
  LiveSettings* live() const { return parts_.live; }
  // get_status's source; none when the record is the settings' alone.
  StatusSource* status_source() const { return parts_.status.get(); }
  // The set-up step's start-at-login default, through this service's runtime; after start only.
  void autostart_apply_first_run_default(VaultProbe& probe);

 private:
  SettingsServiceParts parts_;
  std::unique_ptr<platform::GlobalHotkey> no_hotkey_;
  std::unique_ptr<platform::Autostart> no_autostart_;
  std::optional<SettingsRuntime> runtime_;
  std::vector<SettingsStore::Subscription> subscriptions_;
};

}  // namespace kst::desktop::settings
