#include "desktop/app/window_icon.hpp"

#include <gtest/gtest.h>

#include "desktop/app/app_context.hpp"

namespace kst::desktop::app {
namespace {

struct Px {
  int r, g, b, a;
};
Px at(const platform::TrayImage& img, int col, int row) {
  const auto i = static_cast<std::size_t>((row * img.width + col) * 4);
  return {img.rgba[i], img.rgba[i + 1], img.rgba[i + 2], img.rgba[i + 3]};
}

TEST(WindowIcon, ALightRoundedSquareWithSheetsAndArrowsShadedGreenToBlue) {
  const platform::TrayImage img = window_icon();
  ASSERT_EQ(img.width, 32);
  ASSERT_EQ(img.height, 32);
  ASSERT_EQ(img.rgba.size(), 4096u);
  // The corners are cut round; the edges' middles and the centre are filled.
  for (const auto& [c, r] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {1, 1}})
    EXPECT_EQ(at(img, c, r).a, 0) << c << "," << r;
  for (const auto& [c, r] : {std::pair{16, 0}, {0, 16}, {31, 16}, {16, 31}, {16, 16}})
    EXPECT_EQ(at(img, c, r).a, 255) << c << "," << r;
  // The light ground, and a sheet's paper in the middle.
  const Px ground = at(img, 16, 1), paper = at(img, 17, 18);
  EXPECT_GT(ground.r + ground.g + ground.b, 3 * 220);
  EXPECT_GT(paper.r + paper.g + paper.b, 3 * 240);
  // An arrow at the top left is green, one at the bottom right blue.
  const Px top_left = at(img, 5, 8), bottom_right = at(img, 24, 23);
  EXPECT_GT(top_left.g, top_left.b);
  EXPECT_GT(bottom_right.b, bottom_right.g);
  EXPECT_LT(top_left.r + top_left.g + top_left.b, 3 * 200) << "the arrow is drawn there";
  EXPECT_LT(bottom_right.r + bottom_right.g + bottom_right.b, 3 * 200) << "the arrow is drawn there";
}

TEST(WindowIcon, TheApplicationContextCarriesIt) {
  auto ctx = generate_app_context();
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->window_icon.rgba, window_icon().rgba);
}

}  // namespace
}  // namespace kst::desktop::app
