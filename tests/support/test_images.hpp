#pragma once
// A picture for tests that copy images between programs: every pixel differs from its neighbours,
// so a receiver that changes any of them is caught.

#include <cstdint>

#include "core/clip/png.hpp"

namespace kst::test {

inline clip::RgbaImage patterned_image(std::uint32_t width, std::uint32_t height) {
  clip::RgbaImage image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i)
    for (std::uint8_t c :
         {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i / 5), std::uint8_t{0x80}, std::uint8_t{0xFF}})
      image.pixels.push_back(c);
  return image;
}

}  // namespace kst::test
