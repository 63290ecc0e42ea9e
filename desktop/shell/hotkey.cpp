#include "desktop/shell/hotkey.hpp"

#include "core/base/log.hpp"

namespace kst::desktop::shell {

void picker_window_toggle(app::AppHandle& handle) {
  const auto visible = handle.window_visible("picker");
  if (visible && *visible)
    handle.hide_window("picker");
  else
    handle.open_window("picker");
}

std::optional<std::string> hotkey_register(app::AppHandle& handle, std::string_view accel) {
  platform::GlobalHotkey* hotkey = handle.global_hotkey();
  if (!hotkey) return std::string("global shortcuts are not available in this session");
  auto st = hotkey->register_accelerator(accel, [&handle] { picker_window_toggle(handle); });
  if (!st) return st.error().message();
  return std::nullopt;
}

void hotkey_setup(app::AppHandle& handle, const settings::AppConfig& config) {
  if (!config.hotkey_enabled) return;
  if (auto err = hotkey_register(handle, config.hotkey))
    log_line("error: register hotkey '" + config.hotkey + "': " + *err);
}

void notify_if_enabled(app::AppState& state, std::string_view title, std::string_view body) {
  if (!state.runtime || !state.runtime->live.notifications.load()) return;
  std::shared_ptr<app::AppHandle> handle;
  {
    auto l = state.shell.handle.lock();
    if (l.was_poisoned()) return;
    handle = *l;
  }
  if (handle) handle->notify(title, body);
}

void notify_with_app_handle(const std::shared_ptr<app::AppHandle>& handle, std::string_view title,
                            std::string_view body) {
  if (handle) handle->notify(title, body);
}

}  // namespace kst::desktop::shell
