#include "desktop/icons/window_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace kst::desktop::icons {
namespace {

constexpr int kSize = 32;
using Rgb = std::array<std::uint8_t, 3>;

constexpr Rgb kPaper{250, 252, 253};
constexpr Rgb kBackground{234, 243, 246};
constexpr Rgb kGreen{28, 168, 104};
constexpr Rgb kBlue{36, 104, 222};

Rgb shade(double x, double y) {
  const double t = std::clamp((x + y) / (2.0 * (kSize - 1)), 0.0, 1.0);
  Rgb c{};
  for (std::size_t k = 0; k < 3; ++k)
    c[k] = static_cast<std::uint8_t>(std::lround(kGreen[k] + (kBlue[k] - kGreen[k]) * t));
  return c;
}

// Inside the square with corners of radius 7 cut round.
bool in_rounded_square(double x, double y) {
  constexpr double r = 7.0, lo = r, hi = kSize - r;
  const double cx = std::clamp(x, lo, hi), cy = std::clamp(y, lo, hi);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool in_rect(double x, double y, double x0, double y0, double x1, double y1) {
  return x >= x0 && x < x1 && y >= y0 && y < y1;
}

// A sheet: an outline one pixel wide in the shade, paper inside, its top right corner folded.
enum class Ink { kNone, kPaper, kShade };
Ink sheet(double x, double y, double x0, double y0, double x1, double y1) {
  if (!in_rect(x, y, x0, y0, x1, y1)) return Ink::kNone;
  const double fold = 3.0;
  if (x - (x1 - fold) > y - y0) return Ink::kNone;  // cut corner
  const bool edge = x < x0 + 1 || x >= x1 - 1 || y < y0 + 1 || y >= y1 - 1;
  const bool fold_line = std::abs((x - (x1 - fold)) - (y - y0)) < 0.75;
  const bool text_line = x >= x0 + 2 && x < x1 - 2 && (static_cast<int>(y - y0) % 3 == 0) && y > y0 + 3;
  return edge || fold_line || text_line ? Ink::kShade : Ink::kPaper;
}

// Two arcs of a ring round the centre, each ending in a head that points along the turn.
bool on_arrows(double x, double y) {
  constexpr double c = (kSize - 1) / 2.0;
  const double dx = x - c, dy = y - c;
  const double d = std::hypot(dx, dy);
  double a = std::atan2(dy, dx) * 180.0 / std::numbers::pi;  // -180..180, clockwise on screen
  if (a < 0) a += 360.0;
  const auto in_arc = [&](double from, double to) { return a >= from && a <= to; };
  if (d >= 11.0 && d <= 12.6 && (in_arc(200.0, 320.0) || in_arc(20.0, 140.0))) return true;
  // Heads at the arcs' clockwise ends: a small wedge across the ring, narrowing along the turn.
  for (const double end : {320.0, 140.0}) {
    const double past = a - end;
    if (past >= 0.0 && past <= 16.0 && std::abs(d - 11.8) <= 3.0 * (1.0 - past / 16.0)) return true;
  }
  return false;
}

}  // namespace

platform::TrayImage window_icon() {
  platform::TrayImage img;
  img.width = kSize;
  img.height = kSize;
  img.rgba.assign(static_cast<std::size_t>(kSize * kSize * 4), 0);
  for (int row = 0; row < kSize; ++row)
    for (int col = 0; col < kSize; ++col) {
      const double x = col + 0.5, y = row + 0.5;
      if (!in_rounded_square(x, y)) continue;
      Rgb px = kBackground;
      Ink ink = sheet(x, y, 13, 11, 22, 23);
      if (ink == Ink::kNone) ink = sheet(x, y, 9, 8, 18, 20);
      if (ink == Ink::kPaper) px = kPaper;
      if (ink == Ink::kShade || on_arrows(x, y)) px = shade(x, y);
      const auto at = static_cast<std::size_t>((row * kSize + col) * 4);
      img.rgba[at] = px[0];
      img.rgba[at + 1] = px[1];
      img.rgba[at + 2] = px[2];
      img.rgba[at + 3] = 255;
    }
  return img;
}

}  // namespace kst::desktop::icons
