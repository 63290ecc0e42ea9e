/*
 * Implements the shell's set-up steps twice: once as near no-ops for a session without a display,
 * once on a real tray, window handle and notifier. In the windowed one, settings, contacts, recent
 * clips and status sources all ring a single bell, and the refresh methods then read the current
 * values and push them to the tray. The menu is built before the icon, which refers to it by its
 * identifier. The last tooltip is kept under its own mutex so an unchanged one is not set again.
 */
#include "desktop/shell/setup_facilities.hpp"

#include "desktop/settings/app_config.hpp"
#include "desktop/shell/hotkey.hpp"
#include "desktop/shell/tray_menu.hpp"
#include "desktop/shell/tray_slots.hpp"
#include "platform/global_hotkey.hpp"

namespace kst::desktop::shell {
namespace {

class HeadlessShellFacilities final : public ShellFacilities {
 public:
  explicit HeadlessShellFacilities(AppHandle& handle) : handle_(handle) {}
  Status build_tray_menu(std::string_view) override { return ok_status(); }
  void tray_menu_refresh() override {}
  Status build_tray_icon(std::string_view, std::string_view) override { return ok_status(); }
  // No display, so no shortcut: the answer the settings give for a session without one.
  Status hotkey_register(std::string_view) override { return platform::hotkeys_unavailable(); }
  // The window counts as there once it was asked for.
  bool window_exists(std::string_view label) override { return label == kMainWindowLabel && shown_; }
  // The flag is never cleared, so after the first request the main window counts as existing for
  // the rest of this object's life.
  void show_main_window() override {
    shown_ = true;
    handle_.show_main_window();
  }
  void notify(std::string_view, std::string_view) override {}
  void emit(std::string_view, std::string) override {}

 private:
  AppHandle& handle_;
  bool shown_ = false;
};

class WindowedShellFacilities final : public ShellFacilities {
 public:
  // The hooks are made from env_, not from the moved-from parameter, which works because env_ is
  // declared, and so initialised, before hooks_.
  explicit WindowedShellFacilities(WindowedShellEnv env)
      : env_(std::move(env)), hooks_(tray_menu_hooks(env_.settings, env_.actions, env_.spawn)) {
    hooks_.quit = env_.quit;
  }

  Status build_tray_menu(std::string_view version) override {
    // The shell:: prefix picks the free function; without it the name would resolve to this
    // method.
    KST_TRY_STATUS(shell::build_tray_menu(*env_.tray, *env_.state, env_.settings->snapshot()->paused, version));
    // The callback owns a share of the state and a copy of the hooks, but holds the handle as a
    // plain pointer, so the handle must outlive the tray's use of it.
    env_.tray->on_activate([handle = env_.handle, state = env_.state, hooks = hooks_](std::string_view id) {
      tray_menu_event(*handle, *state, hooks, id);
    });
    return ok_status();
  }

  void tray_menu_refresh() override {
    const bool paused = env_.settings->snapshot()->paused;
    std::vector<TrayClip> recent = env_.actions->recent_clips(kTrayClipSlots);
    std::vector<std::string> emails;
    {
      // The addresses are copied inside this block so that the contacts lock is released before
      // the menu is refreshed.
      auto contacts = env_.state->contacts.lock();
      for (const auto& c : *contacts) emails.push_back(c.email);
    }
    shell::tray_menu_refresh(*env_.state, paused, recent, emails);
  }

  std::uint64_t tray_recent_changes() override { return env_.actions->recent_changes(); }

  // The sources are wired to the bell on the first call only; later calls return the same bell, so
  // nothing is subscribed twice.
  std::shared_ptr<ChangeBell> tray_changes() override {
    if (changes_) return changes_;
    changes_ = std::make_shared<ChangeBell>();
    env_.state->contacts_version.pass_on_to(changes_);
    env_.actions->pass_recent_changes_to(changes_);
    for (const auto& bell : env_.status_changes) bell->pass_on_to(changes_);
    // The subscription holds the bell weakly and so doesn't prolong its life. Other settings
    // changes don't ring it, which spares the tray needless refreshes.
    pause_watch_ = env_.settings->subscribe([bell = std::weak_ptr<ChangeBell>(changes_)](
                                                const settings::AppConfig& before, const settings::AppConfig& after) {
      if (before.paused == after.paused) return;
      if (auto b = bell.lock()) b->ring();
    });
    return changes_;
  }

  Status build_tray_icon(std::string_view id, std::string_view tooltip) override {
    std::string tip(tooltip);
    // With a status source the passed tooltip is replaced by one made from the status. Recording
    // it here lets the first refresh skip an identical text.
    if (env_.status) {
      const commands::StatusSnapshot status = env_.status();
      tray_send_menu_offer(*env_.state, status.account_server);
      tip = tray_tooltip(status);
      std::lock_guard l(tooltip_m_);
      tooltip_ = tip;
    }
    return env_.tray->create_icon(id, tip, env_.tray_icon ? *env_.tray_icon : tray_icon_fallback(), kTrayMainMenu);
  }

  void tray_status_refresh() override {
    if (!env_.status) return;
    const commands::StatusSnapshot status = env_.status();
    // The send menu is updated before the tooltip comparison, because the early return below would
    // otherwise skip it whenever the text stayed the same.
    tray_send_menu_offer(*env_.state, status.account_server);
    const std::string tip = tray_tooltip(status);
    {
      // The mutex covers just the comparison and the store, and is released before the call into
      // the tray.
      std::lock_guard l(tooltip_m_);
      if (tooltip_ == tip) return;
      tooltip_ = tip;
    }
    (void)env_.tray->set_tooltip(kTrayIconId, tip);
  }

  Status hotkey_register(std::string_view accelerator) override {
    return shell::hotkey_register(*env_.handle, accelerator);
  }

  // What counts is that an answer came back, not what it says: a window reported as hidden still
  // exists.
  bool window_exists(std::string_view label) override { return env_.handle->window_visible(label).has_value(); }
  void show_main_window() override { env_.handle->show_main_window(); }

  void notify(std::string_view title, std::string_view body) override {
    if (env_.notifier) (void)env_.notifier->show(title, body);
  }

  void emit(std::string_view event, std::string payload_json) override { (void)env_.handle->emit(event, payload_json); }

 private:
  WindowedShellEnv env_;
  TrayMenuHooks hooks_;
  std::shared_ptr<ChangeBell> changes_;
  settings::SettingsStore::Subscription pause_watch_;  // ends before env_ lets the store go
  std::mutex tooltip_m_;
  std::string tooltip_;  // tooltip_m_: the one the icon shows
};

}  // namespace

std::unique_ptr<ShellFacilities> make_windowed_shell_facilities(WindowedShellEnv env) {
  return std::make_unique<WindowedShellFacilities>(std::move(env));
}

std::unique_ptr<ShellFacilities> make_headless_shell_facilities(AppHandle& handle) {
  return std::make_unique<HeadlessShellFacilities>(handle);
}

}  // namespace kst::desktop::shell
