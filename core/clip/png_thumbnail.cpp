#include "core/clip/png_thumbnail.hpp"

#include <algorithm>

#include "core/clip/png.hpp"

namespace kst::clip {

Result<Bytes> preview_thumbnail(ByteView png, std::uint32_t max_side) {
  KST_TRY(RgbaImage src, png_decode_rgba(png));
  const std::uint32_t longest = std::max(src.width, src.height);
  if (max_side == 0 || longest <= max_side) return png_encode(src);
  const double scale = static_cast<double>(max_side) / static_cast<double>(longest);
  RgbaImage dst;
  dst.width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(src.width * scale));
  dst.height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(src.height * scale));
  dst.pixels.resize(std::size_t{dst.width} * dst.height * 4);
  for (std::uint32_t y = 0; y < dst.height; ++y) {
    const std::uint64_t y0 = std::uint64_t{y} * src.height / dst.height;
    const std::uint64_t y1 = std::max(y0 + 1, std::uint64_t{y + 1} * src.height / dst.height);
    for (std::uint32_t x = 0; x < dst.width; ++x) {
      const std::uint64_t x0 = std::uint64_t{x} * src.width / dst.width;
      const std::uint64_t x1 = std::max(x0 + 1, std::uint64_t{x + 1} * src.width / dst.width);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint64_t sy = y0; sy < y1; ++sy)
        for (std::uint64_t sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 4; ++c) sum[c] += src.pixels[(sy * src.width + sx) * 4 + static_cast<std::uint64_t>(c)];
      const std::uint64_t n = (y1 - y0) * (x1 - x0);
      for (int c = 0; c < 4; ++c)
        dst.pixels[(std::size_t{y} * dst.width + x) * 4 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return png_encode(dst);
}

}  // namespace kst::clip
