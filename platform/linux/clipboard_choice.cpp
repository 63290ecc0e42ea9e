// The program's clipboard: the compositor's own where it offers data-control, since an X11
// client under such a compositor sees Wayland apps' copies only while an X11 window has focus.

#include <cstdlib>

#include "platform/clipboard.hpp"
#include "platform/display_probe.hpp"

namespace kst::platform {

std::unique_ptr<Clipboard> make_system_clipboard(ClipboardChoice choice) {
  std::string wayland;
  if (choice.wayland_display) {
    wayland = *choice.wayland_display;
  } else if (const char* env = std::getenv("WAYLAND_DISPLAY")) {
    wayland = env;
  }
  const auto x11 = [&](std::string note = {}) { return make_x11_clipboard(choice.x_display, note, choice.stop_fd); };
  if (wayland.empty()) return x11();
  const auto missed = [](const std::string& why) {
    return "The Wayland clipboard could not start (" + why + "), so copies made in Wayland apps will be missed";
  };
  // A compositor that does not answer is said so, not taken for one without data-control.
  // After a stop the X11 clipboard's own wait ends at once too.
  if (std::string silent = wayland_display_silence(wayland, choice.stop_fd); !silent.empty())
    return x11(missed(silent));
  if (!wayland_offers_data_control(wayland)) return x11();
  auto native = choice.make_wayland(wayland);
  if (native && native->available()) return native;
  return x11(missed(native ? native->status_text() : "no Wayland clipboard"));
}

}  // namespace kst::platform
