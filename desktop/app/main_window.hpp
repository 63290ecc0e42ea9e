#pragma once
// The main window's bookkeeping that does not depend on the toolkit: the tab a page should show
// next, whether the window was left open (saved for the next start), and the rule that brings a
// window whose saved place is off every monitor back onto the primary one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app_services.hpp"
#include "desktop/app/app_state.hpp"

namespace kst::desktop::app {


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

// Stores `main_window_open` and saves the settings when the value changes.
void set_main_window_open(AppState& state, bool open);

// Keeps `tab` as the pending tab, then shows the main window.
void open_main_window_at(AppHandle& handle, AppState& state, std::string tab);

}  // namespace kst::desktop::app
