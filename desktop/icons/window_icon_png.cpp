// Writes the window icon, drawn in code, as the 32-pixel PNG of the program's icons: the image a
// desktop shows for the program at that size is then the one its windows carry, pixel for pixel.
//   kst_window_icon_png <output.png>

#include <cstdio>
#include <filesystem>

#include "core/clip/png.hpp"
#include "core/format/atomic_write.hpp"
#include "desktop/icons/window_icon.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kst_window_icon_png <output.png>\n", stderr);
    return 2;
  }
  const kst::platform::TrayImage icon = kst::desktop::icons::window_icon();
  kst::clip::RgbaImage image;
  image.width = static_cast<std::uint32_t>(icon.width);
  image.height = static_cast<std::uint32_t>(icon.height);
  image.pixels = icon.rgba;
  auto png = kst::clip::png_encode(image);
  if (!png) {
    std::fprintf(stderr, "kst_window_icon_png: %s\n", png.error().to_string().c_str());
    return 1;
  }
  if (auto st = kst::format::atomic_write_replace(argv[1], *png); !st) {
    std::fprintf(stderr, "kst_window_icon_png: %s\n", st.error().to_string().c_str());
    return 1;
  }
  return 0;
}
