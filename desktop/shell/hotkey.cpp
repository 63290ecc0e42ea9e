/*
 * Binds an accelerator to a toggle of the picker window.
 */
#include "desktop/shell/hotkey.hpp"

#include "platform/global_hotkey.hpp"

namespace kst::desktop::shell {

void show_picker_window(AppHandle& handle) {
  const auto visible = handle.window_visible("picker");
  // An empty answer (no such window) opens it too.
  if (visible && *visible)
    handle.hide_window("picker");
  else
    handle.open_window("picker");
}

Status hotkey_register(AppHandle& handle, std::string_view accel) {
  // Keeps a reference: the handle must outlive the registration.
  return handle.global_hotkey().register_accelerator(accel, [&handle] { show_picker_window(handle); });
}

}  // namespace kst::desktop::shell
