/*
 * Brings an off-screen main window back into view, records whether it was left open, and opens it
 * at a chosen tab. A close request goes from the event handler to the settings store, while a
 * requested tab waits in the shell state until a page takes it.
 */
#include "desktop/shell/main_window.hpp"

#include <algorithm>

#include "core/base/log.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::shell {

std::optional<PixelRect> main_window_recentre(const PixelRect& w, const std::vector<PixelRect>& monitors) {
  if (monitors.empty()) return std::nullopt;
  // A window without area overlaps nothing, so it goes straight to centring. Touching edges don't
  // count either: x=1920 beside a monitor covering 0 to 1920 is off it.
  if (w.width != 0 && w.height != 0) {
    for (const auto& m : monitors)
      if (m.width != 0 && m.height != 0 && m.x < w.x + w.width && w.x < m.x + m.width && m.y < w.y + w.height &&
          w.y < m.y + m.height)
        return std::nullopt;
  }
  const PixelRect& primary = monitors.front();
  PixelRect to;
  // Shrinking comes first so the centring offset can't turn negative: on a 1920 wide primary at
  // x=0, width 800 lands at x=560 and width 3000 becomes 1920 at x=0.
  to.width = std::min(w.width, primary.width);
  to.height = std::min(w.height, primary.height);
  to.x = primary.x + (primary.width - to.width) / 2;
  to.y = primary.y + (primary.height - to.height) / 2;
  if (to == w) return std::nullopt;
  return to;
}

void main_window_event(settings::SettingsStore* settings, WindowEvent event) {
  switch (event) {
    case WindowEvent::kCloseRequested:
      log_line("ui window: close requested");
      if (settings) set_main_window_open(*settings, false);
      return;
    case WindowEvent::kFocused:
    case WindowEvent::kUnfocused:
      log_line(std::string("ui window: focused=") + (event == WindowEvent::kFocused ? "true" : "false"));
      return;
  }
}

void dedupe_window_event(WindowEvent event) {
  if (event == WindowEvent::kCloseRequested) log_line("dedupe window: close requested");
}

void set_main_window_open(settings::SettingsStore& settings, bool open) {
  auto st = settings.change_if([open](settings::AppConfig& c) {
    if (c.main_window_open == open) return false;
    c.main_window_open = open;
    return true;
  });
  if (!st) log_line("error: save window-open state: " + st.error().to_string());
}

void open_main_window_at(AppHandle& handle, ShellState& state, std::string tab) {
  // Stored before the event goes out, so a page reacting to it finds the tab already there.
  shell_slot_store(state.pending_tab, std::move(tab));
  handle.show_main_window();
  // An open page takes it now; a page still loading takes it with its first status.
  (void)handle.emit("pending-tab", "null");
}

}  // namespace kst::desktop::shell
