#pragma once
// The shell as one of the program's services ("shell"): its rows are the shell's own commands
// (windows, quit, logs, the front end's pulse), and the features find it by its interface
// (service::ShellHandle) to open links and files with the system's opener and to bring up the
// main window at a tab, and to show, hide and close the program's windows by label, instead of
// being handed closures over the application state.

#include <functional>
#include <memory>

#include "desktop/app/app_state.hpp"
#include "desktop/app/shell_commands.hpp"
#include "desktop/contacts/contacts_service.hpp"
#include "desktop/general/general_service.hpp"
#include "desktop/service/service.hpp"
#include "desktop/service/shell_handle.hpp"
#include "desktop/settings/settings_service.hpp"

namespace kst::desktop::app {

// The tray's send entries are the accepted contacts the contacts service hands it; the main
// window's pending tab and deep link, which the shell writes, are the general service's to take;
// the global shortcut toggles the picker.
class ShellService final : public service::Service,
                           public service::ShellHandle,
                           public contacts::AcceptedContactsSink,
                           public general::MainWindowSlots,
                           public settings::ShortcutAction {
 public:
  // `state` outlives the service; the window is reached through its handle slot once the shell
  // has filled it.
  ShellService(AppState& state, std::shared_ptr<ShellCommandHost> host) : state_(state), host_(std::move(host)) {}

  std::string_view name() const override { return "shell"; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override { return shell_command_entries(*host_); }

  Status open(std::string_view target) override;
  void show_tab(std::string_view tab) override;
  Result<std::optional<bool>> window_visible(std::string_view label) override;
  Status open_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  void accepted_changed(const std::vector<contacts::ContactEntry>& accepted) override;
  void shortcut_pressed() override;
  Guarded<std::optional<std::string>>& pending_tab() override { return state_.shell.pending_tab; }
  Guarded<std::optional<account::DeepLinkCode>>& pending_deep_link() override { return state_.shell.pending_deep_link; }

 private:
  // The shell's handle once it is there; none before the shell, or in a shell without windows.
  std::shared_ptr<AppHandle> handle();
  // Runs `operation` on the shell's handle; the no-windows error without one.
  Status on_handle(const std::function<void(AppHandle&)>& operation);

  AppState& state_;
  std::shared_ptr<ShellCommandHost> host_;
};

}  // namespace kst::desktop::app
