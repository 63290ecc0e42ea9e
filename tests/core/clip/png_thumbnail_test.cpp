/*
 * Encodes flat images, asks for a thumbnail with a longest side and decodes it again to check size
 * and colour.
 */
#include "core/clip/png_thumbnail.hpp"

#include <gtest/gtest.h>

#include "core/clip/png.hpp"

namespace kst::clip {
namespace {

TEST(PreviewThumbnail, ScalesDownKeepingShapeAndNeverUp) {
  struct Case {
    std::uint32_t w, h, side, tw, th;
  };
  // 300 x 2000 at 256 gives a width of 38.4, cut to 38. 4000 x 1 would give a height below one
  // pixel and is held at 1.
  const Case cases[] = {
      {1024, 256, 512, 512, 128}, {300, 2000, 256, 38, 256}, {100, 50, 512, 100, 50}, {4000, 1, 256, 256, 1}};
  for (const auto& c : cases) {
    RgbaImage img{c.w, c.h, Bytes(std::size_t{c.w} * c.h * 4, 0)};
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) img.pixels[i] = 200;  // red everywhere
    auto thumb = preview_thumbnail(png_encode(img).value(), c.side);
    ASSERT_TRUE(thumb.ok());
    const auto out = png_decode_rgba(thumb.value()).value();
    EXPECT_EQ(out.width, c.tw);
    EXPECT_EQ(out.height, c.th);
    EXPECT_EQ(out.pixels[0], 200);  // averaging keeps a flat colour
  }
  EXPECT_FALSE(preview_thumbnail(Bytes{1, 2, 3}, 512).ok());
}

}  // namespace
}  // namespace kst::clip
