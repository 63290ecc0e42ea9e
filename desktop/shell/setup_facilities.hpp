#pragma once
// What the set-up step reaches of the windowed shell: the tray, the windows, the global hotkey
// and desktop notifications. The windowed shell implements it; without windows the headless
// facilities stand in (a tray that exists nowhere, no hotkey, notifications in the log).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/result.hpp"
#include "desktop/commands/status_snapshot.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/shell/shell_state.hpp"
#include "desktop/shell/tray_actions.hpp"
#include "platform/notifier.hpp"
#include "platform/tray.hpp"

namespace kst::desktop::shell {

inline constexpr std::string_view kTrayTooltip = "Kestralon";

// The tray and window steps run on the event-loop thread; tray_menu_refresh, notify and emit may
// also come from background threads (the tray refresh task, the web events thread) and post their
// work to the event loop themselves.
class ShellFacilities {
 public:
  virtual ~ShellFacilities() = default;
  // The tray menu from the state (recent clips, contacts, pause item), naming `version` (the
  // application context's package version).
  virtual Status build_tray_menu(std::string_view version) = 0;
  virtual void tray_menu_refresh() = 0;
  // A count that moves whenever the tray's recent clips change (none without a tray).
  virtual std::uint64_t tray_recent_changes() { return 0; }
  // Brings the icon's tooltip up to date with the program's status; from the tray's refresh.
  virtual void tray_status_refresh() {}
  // Rings when what the tray shows may have changed (its recent clips, the pause setting, the
  // contacts), so its refresh sleeps until then; none without a tray. Called on the event loop.
  virtual std::shared_ptr<ChangeBell> tray_changes() { return nullptr; }
  // The icon with the menu built last and the tray's menu-event handler; the shell keeps it.
  virtual Status build_tray_icon(std::string_view id, std::string_view tooltip) = 0;
  virtual Status hotkey_register(std::string_view accelerator) = 0;
  virtual bool window_exists(std::string_view label) = 0;
  // Opens the main window where it can be seen, or brings it to the front.
  virtual void show_main_window() = 0;
  virtual void notify(std::string_view title, std::string_view body) = 0;
  // An event to every page; failures are ignored.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// For a shell without windows: every step succeeds but the hotkey, which answers
// `platform::hotkeys_unavailable`; the window is only requested from `handle`.
std::unique_ptr<ShellFacilities> make_headless_shell_facilities(AppHandle& handle);

// For the windowed shell: the tray menu and icon on `tray` with the menu's clicks going to
// `actions` (and its Quit to `quit`), the picker's hotkey, the windows through `handle`, and desktop
// notifications through `notifier` (one that cannot be shown is dropped).
struct WindowedShellEnv {
  AppHandle* handle = nullptr;
  std::shared_ptr<ShellState> state;
  std::shared_ptr<settings::SettingsStore> settings;  // the pause setting the tray shows and toggles
  platform::Tray* tray = nullptr;
  // The icon the tray shows: the program's own, in colour (a grey silhouette all but vanishes on a
  // dark panel); none: the silhouette.
  std::optional<platform::TrayImage> tray_icon;
  platform::Notifier* notifier = nullptr;
  // The status record the icon's tooltip is made from, and what rings when it may have changed
  // (the tray's refresh then looks); unset: the tooltip is the one the set-up gives.
  std::function<commands::StatusSnapshot()> status;
  std::vector<std::shared_ptr<ChangeBell>> status_changes;
  std::shared_ptr<TrayActions> actions;
  TraySpawn spawn;             // where quick clips run
  std::function<void()> quit;  // the program's stop order, then the loop's end
};
std::unique_ptr<ShellFacilities> make_windowed_shell_facilities(WindowedShellEnv env);

}  // namespace kst::desktop::shell
