// Clip fingerprints: the published layouts (checked with sha256sum), and images compared by pixels.

#include "core/clip/fingerprint.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/clip/png.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::clip {
namespace {

using namespace std::chrono_literals;

// Gives a missing fingerprint a printable form, so that the table can hold both outcomes as plain
// strings.
std::string fp_hex(const std::optional<Fingerprint>& f) { return f ? hex_encode(*f) : "none"; }

TEST(ClipFingerprint, PublishedVectors) {
  struct Case {
    std::string mime;
    std::string payload;
    std::string expected;
  };
  // The MIME type must match exactly: a charset parameter or other letter case gives no
  // fingerprint. Empty text still has one, while a PNG that cannot be decoded has none.
  const Case cases[] = {
      {"text/plain", "abc", "941d5f8b0c3b6f4c828362ff8d4bb3b4a30be7bb2fb8e3329b57cda7460ec6f6"},
      {"text/plain", "", "a952e8b7cdf8669fbdefbab59cdba5984d86811794348226adb5387f16155c22"},
      {"text/html", "abc", "none"},
      {"text/plain;charset=utf-8", "abc", "none"},
      {"Text/Plain", "abc", "none"},
      {"image/png", "not a png at all", "none"},
      {"application/x-kestralon-files", "abc", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fp_hex(clip_content_fingerprint(c.mime, as_bytes(c.payload))), c.expected) << c.mime;
  // One opaque red pixel, given as raw RGBA, so this vector does not depend on the PNG decoder.
  const Bytes red = {0xff, 0x00, 0x00, 0xff};
  EXPECT_EQ(hex_encode(image_rgba_fingerprint(1, 1, red)),
            "03c44128b792435c8d15148a6425ecef58584c2e53fdae2b1ee624e65c9977fd");
}

TEST(ClipFingerprint, MatchesSha256sumOfTheLayout) {
  auto sha256sum = kst::test::find_program("sha256sum");
  if (!sha256sum) GTEST_SKIP() << "sha256sum is not installed";
  kst::test::TempDir t;
  // "image/rgba", 0, width 2 and height 3 as u64 LE, 24 pixel bytes.
  Bytes pixels(24);
  // The bytes run 0, 7, 14 up to 161 without wrapping, so all 24 differ and a swapped pair would
  // change the hash.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  // The explicit length 16 is needed because the literal is full of NULs and would otherwise end
  // after its first byte.
  std::string layout =
      std::string("image/rgba") + '\0' + std::string("\x02\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0", 16) + to_string(pixels);
  kst::test::write_file(t / "layout", layout);
  auto r = kst::test::run_command(sha256sum->string() + " " + kst::test::shell_quote((t / "layout").string()));
  ASSERT_EQ(r.exit_code, 0);
  // sha256sum prints 64 hex digits and then the file name; only the digits are compared.
  EXPECT_EQ(r.out.substr(0, 64), hex_encode(image_rgba_fingerprint(2, 3, pixels)));
  // Width and height are part of the hash.
  EXPECT_NE(image_rgba_fingerprint(2, 3, pixels), image_rgba_fingerprint(3, 2, pixels));
}

TEST(ClipFingerprint, PngsWithTheSamePixelsMatch) {
  RgbaImage image{17, 9, {}};
  // With 153 pixels, i stays below 256 while i * 3 wraps from i = 86 on (258 becomes 2). Setting
  // the top bit keeps alpha at 128 or more, so no pixel is fully transparent and the colour of
  // each one counts.
  for (std::uint32_t i = 0; i < 17 * 9; ++i) {
    image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                             static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(i | 0x80)});
  }
  auto ours = png_encode(image);
  ASSERT_TRUE(ours);
  const auto expected = image_rgba_fingerprint(17, 9, image.pixels);
  EXPECT_EQ(clip_content_fingerprint("image/png", *ours), expected);

  // The comparison with our own encoding has already run by now; only the re-encoded half is
  // skipped.
  if (!std::filesystem::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
  kst::test::TempDir t;
  kst::test::write_file(t / "ours.png", to_string(*ours));
  // Best compression, another filter and a text chunk: other bytes, the same pixels.
  auto r = kst::test::run_program({"/usr/bin/convert", (t / "ours.png").string(), "-quality", "95", "-set", "comment",
                                   "re-encoded", "PNG32:" + (t / "theirs.png").string()},
                                  kst::test::environment_with({}), 30s);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string theirs = kst::test::read_file(t / "theirs.png");
  // Guards the next check: if the tool had written identical bytes, equal fingerprints would prove
  // nothing about comparing by pixels.
  ASSERT_NE(theirs, to_string(*ours));
  EXPECT_EQ(clip_content_fingerprint("image/png", as_bytes(theirs)), expected);
}

}  // namespace
}  // namespace kst::clip
