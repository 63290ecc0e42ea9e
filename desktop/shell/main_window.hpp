#pragma once
// The main window's bookkeeping that does not depend on the toolkit: the tab a page should show
// next, whether the window was left open (saved for the next start), and the rule that brings a
// window whose saved place is off every monitor back onto the primary one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/settings/settings_store.hpp"
#include "desktop/shell/shell_state.hpp"

namespace kst::desktop::shell {

struct PixelRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Where the window must go, or none when it overlaps a monitor (or there is no monitor). The
// primary monitor comes first in `monitors`.
std::optional<PixelRect> main_window_recentre(const PixelRect& window, const std::vector<PixelRect>& monitors);

// What the main window and the duplicate finder's window tell their handlers.
enum class WindowEvent : std::uint8_t { kCloseRequested, kFocused, kUnfocused };
// The main window's handler: the close request (the program stays in the tray) and focus changes
// are logged; a close marks the window as not open for the next start. `settings` may be none.
void main_window_event(settings::SettingsStore* settings, WindowEvent event);
// The duplicate finder's handler: only its close request is logged.
void dedupe_window_event(WindowEvent event);

// Stores `main_window_open` and saves the settings when the value changes.
void set_main_window_open(settings::SettingsStore& settings, bool open);

// Keeps `tab` as the pending tab, then shows the main window.
void open_main_window_at(AppHandle& handle, ShellState& state, std::string tab);

}  // namespace kst::desktop::shell
