// The PNG codec of clipboard images: exact round trips, one byte form for the same pixels, other
// encoders' colour types, and the size cap enforced before decoding.

#include "core/clip/png.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::clip {
namespace {

using namespace std::chrono_literals;

// Gives each channel its own pattern, so swapped channels, rows or columns show up. Values wrap at
// 256, and alpha is x + y, so pixel (0,0) is fully transparent and must survive a round trip as
// well.
RgbaImage png_test_image(std::uint32_t w, std::uint32_t h) {
  RgbaImage image{w, h, {}};
  image.pixels.reserve(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                               static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(x + y)});
  return image;
}

// The CRC-32 that PNG puts after each chunk, computed bit by bit and apart from the codec under
// test. Tests that patch a header use it to make the chunk valid again.
std::uint32_t png_crc32(ByteView data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (auto b : data) {
    c ^= b;
    // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial is
    // applied only when the bit shifted out is 1.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// Overwrites four existing bytes, highest first, as PNG stores its integers: 8000 is 0x1F40 and
// becomes 00 00 1F 40. Nothing is appended, so b must already reach past at + 3.
void png_test_put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

TEST(Png, RoundTripIsExactAndDeterministic) {
  const auto image = png_test_image(300, 7);
  auto a = png_encode(image);
  auto b = png_encode(image);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // Colour type 6, bit depth 8 in the IHDR.
  EXPECT_EQ((*a)[24], 8);
  EXPECT_EQ((*a)[25], 6);
  auto back = png_decode_rgba(*a);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, image);
}

// Rows of noise, flat runs and gradients each favour another row filter; narrow images have no
// left neighbour past the first pixel. Every one comes back exact.
TEST(Png, EveryRowFilterRoundTripsAtEveryWidth) {
  // A fixed seed makes the noise the same on every run. It is shared by all widths and advances on
  // each call, also when the chosen pattern does not use it.
  std::uint32_t seed = 99;
  const auto pixel = [&](std::uint32_t kind, std::uint32_t x, std::uint32_t y) -> std::uint8_t {
    seed = seed * 1664525u + 1013904223u;
    switch (kind % 5) {
      case 0:
        // The top byte is taken because the low bits of such a generator repeat after a short
        // period.
        return static_cast<std::uint8_t>(seed >> 24);  // noise
      case 1:
        return static_cast<std::uint8_t>(x * 3);  // across
      case 2:
        return static_cast<std::uint8_t>(y * 5);  // down
      case 3:
        return static_cast<std::uint8_t>(x + y);  // diagonal
      default:
        return 200;  // flat
    }
  };
  for (std::uint32_t w : {1u, 2u, 3u, 17u, 64u}) {
    RgbaImage image{w, 40, {}};
    for (std::uint32_t y = 0; y < image.height; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) image.pixels.push_back(pixel(y / 4 + static_cast<std::uint32_t>(c), x, y));
    auto png = png_encode(image);
    ASSERT_TRUE(png) << w;
    EXPECT_EQ(png_decode_rgba(*png).value(), image) << "width " << w;
  }
}

TEST(Png, BandedEncodingIsReadByAnotherDecoder) {
  // 1500 x 1000 is about 6 MB of rows: several bands deflated apart and joined.
  const auto image = png_test_image(1500, 1000);
  auto png = png_encode(image);
  ASSERT_TRUE(png);
  // Splitting the work into bands must not make the output vary from one call to the next.
  EXPECT_EQ(png_encode(image).value(), *png);
  EXPECT_EQ(png_decode_rgba(*png).value(), image);
  if (!std::filesystem::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
  kst::test::TempDir t;
  kst::test::write_file(t / "banded.png", to_string(*png));
  auto r = kst::test::run_program(
      {"/usr/bin/convert", (t / "banded.png").string(), "-depth", "8", "rgba:" + (t / "pixels.rgba").string()},
      kst::test::environment_with({}), 60s);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Compared as a plain bool, so that a mismatch does not print some 6 MB of pixels for each side.
  EXPECT_TRUE(kst::test::read_file(t / "pixels.rgba") == to_string(image.pixels));
}

TEST(Png, RefusesBadInput) {
  // A 2 x 2 image needs 16 bytes, so 15 is a pixel error. A zero width, on the next line, is
  // reported with the same kind as an oversized image.
  EXPECT_EQ(*png_encode({2, 2, Bytes(15)}).error().kind<PngFailure>(), PngFailure::kBadPixels);
  EXPECT_EQ(*png_encode({0, 2, {}}).error().kind<PngFailure>(), PngFailure::kTooLarge);
  EXPECT_EQ(*png_decode_rgba(as_bytes("GIF89a")).error().kind<PngFailure>(), PngFailure::kNotPng);
  // A truncated file.
  auto good = png_encode(png_test_image(20, 20));
  ASSERT_TRUE(good);
  // Half of the file still holds the signature, so the refusal has to come from the data after it.
  Bytes cut(good->begin(), good->begin() + static_cast<std::ptrdiff_t>(good->size() / 2));
  EXPECT_FALSE(png_decode_rgba(cut));
}

TEST(Png, DeclaredSizeAboveTheCapIsRefusedBeforeDecoding) {
  auto png = png_encode(png_test_image(4, 4));
  ASSERT_TRUE(png);
  struct Case {
    std::uint32_t w, h;
    bool refused;
  };
  // One row more than 8000 x 8000 (the cap) is over it.
  for (const Case c : {Case{8000, 8001, true}, Case{64000001, 1, true}, Case{100, 100, false}}) {
    Bytes patched = *png;
    // The signature takes 8 bytes and the chunk length 4, so the IHDR type starts at 12, the width
    // at 16, the height at 20 and the checksum at 29.
    png_test_put_be32(patched, 16, c.w);
    png_test_put_be32(patched, 20, c.h);
    // Covers the 4 type bytes and 13 header bytes, 17 from offset 12. It must follow both size
    // writes; with a stale checksum the file would be damaged in a second way and the size would
    // no longer be the thing tested.
    png_test_put_be32(patched, 29, png_crc32(ByteView(patched).subspan(12, 17)));
    auto r = png_decode_rgba(patched);
    ASSERT_FALSE(r);  // the pixel data does not fit the patched size either way
    // The 100 x 100 case also fails, but must do so for another reason, which shows that the cap
    // and not the mismatch gives kTooLarge.
    EXPECT_EQ(*r.error().kind<PngFailure>() == PngFailure::kTooLarge, c.refused) << c.w << "x" << c.h;
  }
  Bytes patched = *png;
  png_test_put_be32(patched, 16, 8000);
  png_test_put_be32(patched, 20, 8001);
  png_test_put_be32(patched, 29, png_crc32(ByteView(patched).subspan(12, 17)));
  EXPECT_EQ(png_decode_rgba(patched).error().message(),
            "png declares 8000x8001 (64008000 px), over the 64-megapixel decode cap");
}

TEST(Png, DecodesOtherEncodersColourTypes) {
  if (!std::filesystem::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
  kst::test::TempDir t;
  struct Case {
    std::string format;
    std::uint8_t expect_alpha;
  };
  // A two-colour picture as palette, 16-bit and 8-bit RGB PNGs without alpha.
  for (const Case& c : {Case{"PNG8", 255}, Case{"PNG48", 255}, Case{"PNG24", 255}}) {
    const auto out = t / (c.format + ".png");
    auto r = kst::test::run_program({"/usr/bin/convert", "-size", "6x4", "xc:#ff0000", "-fill", "#0000ff", "-draw",
                                     "point 1,2", c.format + ":" + out.string()},
                                    kst::test::environment_with({}), 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto image = png_decode_rgba(as_bytes(kst::test::read_file(out)));
    ASSERT_TRUE(image) << c.format;
    ASSERT_EQ(image->width, 6u);
    ASSERT_EQ(image->height, 4u);
    const auto px = [&](std::uint32_t x, std::uint32_t y) {
      // Four bytes per pixel in rows of 6: point (1,2) starts at (2 * 6 + 1) * 4 = 52.
      const std::size_t at = (std::size_t{y} * 6 + x) * 4;
      return Bytes(image->pixels.begin() + static_cast<std::ptrdiff_t>(at),
                   image->pixels.begin() + static_cast<std::ptrdiff_t>(at + 4));
    };
    EXPECT_EQ(px(0, 0), (Bytes{255, 0, 0, c.expect_alpha})) << c.format;
    // The point is off the diagonal, so a decoder that swapped x and y would find red here.
    EXPECT_EQ(px(1, 2), (Bytes{0, 0, 255, c.expect_alpha})) << c.format;
  }
}

}  // namespace
}  // namespace kst::clip
