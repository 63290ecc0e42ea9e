#pragma once
// The one PNG encoder and decoder of clipboard images (decoding by libspng, encoding over zlib). Pixels are 8-bit RGBA,
// rows from the top, each row directly after the previous one. The encoder's settings are fixed, so the same pixels
// always give the same bytes: the engine recognises a bitmap it wrote itself by the SHA-256 of its
// re-encoded PNG.

#include <cstddef>
#include <cstdint>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst::clip {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;  // width * height * 4 bytes

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// Images declaring more pixels than this are refused before anything is allocated.
inline constexpr std::uint64_t kPngMaxPixels = 64'000'000;

enum class PngFailure {
  kNotPng,        // the bytes are not a PNG the decoder can read
  kTooLarge,      // more than kPngMaxPixels pixels, or a zero dimension
  kBadPixels,     // the pixel buffer does not hold width * height * 4 bytes
  kEncodeFailed,  // the encoder refused the image
};

// Decodes any PNG (every colour type and bit depth, transparency applied) into 8-bit RGBA.
// Failures carry a `PngFailure` kind.
Result<RgbaImage> png_decode_rgba(ByteView png);

// Encodes 8-bit RGBA as a colour-type-6 PNG, each row with the filter that leaves it smallest, at
// zlib level 4, in row bands deflated in parallel: near the size of a default single-threaded
// encoder in a fraction of its time. The bytes depend on the pixels only.
Result<Bytes> png_encode(const RgbaImage& image);

}  // namespace kst::clip
