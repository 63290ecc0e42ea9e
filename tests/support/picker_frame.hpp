#pragma once
// What one frame of the picker's window shows in its first row's place, read from the X server:
// whether a selected row is drawn there (the accent blue that no other part of the picker has),
// and how much text it holds. Two clips whose previews differ much in width (a long run of "W"
// against one "i") tell which clip's row a frame shows without reading its text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/x_windows.hpp"

namespace kst::test {

inline constexpr const char* kPickerTitle = "Kestralon Clips";

// A pixel of the accent's blue (selected row), not of its text or of the page around it.
inline bool picker_accent(std::uint32_t px) {
  return static_cast<int>(px & 0xff) - static_cast<int>((px >> 16) & 0xff) > 120;
}

// The text pixels inside the selected first row (its preview and its kind label), or nothing when
// no selected row is drawn under the search field: no window, a blank window, an empty list.
inline std::optional<int> picker_first_row_ink(_XDisplay* dpy) {
  constexpr int kLeft = 0, kTop = 30, kWidth = 380, kHeight = 60;
  const auto pixels = x_window_pixels(dpy, kPickerTitle, kLeft, kTop, kWidth, kHeight);
  if (!pixels || pixels->size() != static_cast<std::size_t>(kWidth * kHeight)) return std::nullopt;
  int ink = 0, band = 0;
  for (int y = 0; y < kHeight; ++y) {
    const std::uint32_t* row = pixels->data() + static_cast<std::size_t>(y * kWidth);
    // A scan line through the row's middle: the row's padding is accent at both ends.
    if (!picker_accent(row[9]) || !picker_accent(row[368])) continue;
    ++band;
    for (int x = 12; x < 366; ++x) ink += picker_accent(row[x]) ? 0 : 1;
  }
  if (band < 8) return std::nullopt;
  return ink;
}

}  // namespace kst::test
