#include "desktop/icons/window_icon.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/clip/png.hpp"
#include "desktop/app/app_context.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::icons {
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
  auto ctx = app::generate_app_context();
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->window_icon.rgba, window_icon().rgba);
}

// The build's icons: the 32-pixel one is the window icon pixel for pixel, every other size is
// rendered at its size, and each bundle icon the context lists is there.
TEST(WindowIcon, TheBuildsIconsAreTheWindowIconAt32AndEverySizeAtItsOwn) {
  const std::filesystem::path dir = KST_ICONS_DIR;
  const auto decode = [&](const std::string& name) -> std::optional<clip::RgbaImage> {
    const std::string bytes = test::read_file(dir / name);
    auto img = clip::png_decode_rgba(as_bytes(bytes));
    if (!img) return std::nullopt;
    return *img;
  };
  const auto at32 = decode("32x32.png");
  ASSERT_TRUE(at32);
  EXPECT_EQ(at32->width, 32u);
  EXPECT_EQ(at32->height, 32u);
  EXPECT_EQ(at32->pixels, window_icon().rgba);
  for (const auto& [name, px] : {std::pair<std::string, std::uint32_t>{"16x16.png", 16},
                                 {"24x24.png", 24},
                                 {"48x48.png", 48},
                                 {"64x64.png", 64},
                                 {"128x128.png", 128},
                                 {"256x256.png", 256},
                                 {"128x128@2x.png", 256}}) {
    const auto img = decode(name);
    ASSERT_TRUE(img) << name;
    EXPECT_EQ(img->width, px) << name;
    EXPECT_EQ(img->height, px) << name;
    // Drawn from the same source: transparent corners, the light ground along the top edge.
    const std::uint32_t side = px;
    const auto alpha = [&](std::uint32_t col, std::uint32_t row) { return img->pixels[(row * side + col) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0) << name;
    EXPECT_EQ(alpha(px - 1, px - 1), 0) << name;
    EXPECT_EQ(alpha(px / 2, 0), 255) << name;
    EXPECT_EQ(alpha(px / 2, px / 2), 255) << name;
  }
  auto ctx = app::generate_app_context();
  ASSERT_TRUE(ctx.ok());
  for (const auto& icon : ctx->bundle_icons) EXPECT_TRUE(std::filesystem::exists(dir.parent_path() / icon)) << icon;
}

}  // namespace
}  // namespace kst::desktop::icons
