#include "core/clip/png.hpp"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace kst::clip {

namespace {

struct SpngCtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngCtxFree>;

// Ancillary chunks (text, ICC profiles, EXIF) are bounded so a small file cannot make the
// decoder allocate much more than its pixels.
constexpr std::size_t kPngChunkLimit = 16u << 20;
constexpr std::size_t kPngChunkCacheLimit = 64u << 20;
// zlib level 1 with the "up" filter: several times faster than the defaults on screenshots,
// at a size within a few percent of them.
constexpr int kPngZlibLevel = 1;

Error png_error(PngFailure kind, std::string message) { return Error::of(kind, std::move(message)); }

}  // namespace

Result<RgbaImage> png_decode(ByteView png) {
  SpngCtx ctx(spng_ctx_new(0));
  if (!ctx) return png_error(PngFailure::kNotPng, "png: out of memory");
  spng_set_chunk_limits(ctx.get(), kPngChunkLimit, kPngChunkCacheLimit);
  if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size()); rc != 0)
    return png_error(PngFailure::kNotPng, std::string("png: ") + spng_strerror(rc));
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0)
    return png_error(PngFailure::kNotPng, std::string("png: ") + spng_strerror(rc));
  const std::uint64_t pixels = std::uint64_t{ihdr.width} * ihdr.height;
  if (pixels == 0 || pixels > kPngMaxPixels)
    return png_error(PngFailure::kTooLarge, "png: " + std::to_string(ihdr.width) + "x" + std::to_string(ihdr.height) +
                                                " is more than the " + std::to_string(kPngMaxPixels) +
                                                " pixels an image may have");
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); rc != 0)
    return png_error(PngFailure::kNotPng, std::string("png: ") + spng_strerror(rc));
  RgbaImage out;
  out.width = ihdr.width;
  out.height = ihdr.height;
  out.pixels.resize(size);
  if (int rc = spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); rc != 0)
    return png_error(PngFailure::kNotPng, std::string("png: ") + spng_strerror(rc));
  return out;
}

Result<Bytes> png_encode(const RgbaImage& image) {
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (pixels == 0 || pixels > kPngMaxPixels)
    return png_error(PngFailure::kTooLarge, "png: an image needs 1 to " + std::to_string(kPngMaxPixels) + " pixels");
  if (image.pixels.size() != pixels * 4)
    return png_error(PngFailure::kBadPixels, "png: the pixel buffer does not match the image size");
  SpngCtx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return png_error(PngFailure::kEncodeFailed, "png: out of memory");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kPngZlibLevel);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr); rc != 0)
    return png_error(PngFailure::kEncodeFailed, std::string("png: ") + spng_strerror(rc));
  if (int rc =
          spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
      rc != 0)
    return png_error(PngFailure::kEncodeFailed, std::string("png: ") + spng_strerror(rc));
  std::size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (!buf || err != 0) return png_error(PngFailure::kEncodeFailed, std::string("png: ") + spng_strerror(err));
  Bytes out(static_cast<const std::uint8_t*>(buf), static_cast<const std::uint8_t*>(buf) + len);
  std::free(buf);
  return out;
}

}  // namespace kst::clip
