#include "core/clip/png.hpp"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
// Every row gets the filter that leaves it the smallest, then zlib level 4: within about an eighth
// of libspng's default output on screenshots (every peer downloads these bytes) at a fraction of
// its time. Rows are deflated in bands of about 2 MiB on up to 8 threads (each band ends on a byte
// boundary with a sync flush, as parallel gzip does), which costs a fraction of a percent in size.
constexpr int kPngZlibLevel = 4;
constexpr std::size_t kPngBandBytes = std::size_t{2} << 20;
constexpr std::size_t kPngMaxBands = 64;
constexpr std::size_t kPngMaxThreads = 8;
constexpr std::size_t kPngIdatMax = std::size_t{1} << 20;

Error png_error(PngFailure kind, std::string message) { return Error::of(kind, std::move(message)); }

void png_put_be32(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void png_put_chunk(Bytes& out, std::string_view type, ByteView data) {
  png_put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
  png_put_be32(out, static_cast<std::uint32_t>(crc));
}

struct PngBand {
  bool ok = false;
  Bytes deflated;
  uLong adler = 1;
  std::size_t raw_size = 0;
};

// The five row filters of PNG, for a pixel size of 4 bytes.
std::uint8_t png_paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + int{b} - int{c};
  const int pa = std::abs(p - int{a}), pb = std::abs(p - int{b}), pc = std::abs(p - int{c});
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

void png_filter_row(int kind, const std::uint8_t* cur, const std::uint8_t* up, std::size_t stride, std::uint8_t* o) {
  // The first pixel has no left neighbour (0), the first row no row above (0).
  const std::size_t px = std::min<std::size_t>(4, stride);
  switch (kind) {
    case 1:
      std::memcpy(o, cur, px);
      for (std::size_t i = 4; i < stride; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - cur[i - 4]);
      return;
    case 2:
      if (!up) return (void)std::memcpy(o, cur, stride);
      for (std::size_t i = 0; i < stride; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
      return;
    case 3:
      for (std::size_t i = 0; i < px; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - (up ? up[i] / 2 : 0));
      for (std::size_t i = 4; i < stride; ++i)
        o[i] = static_cast<std::uint8_t>(cur[i] - (int{cur[i - 4]} + int{up ? up[i] : std::uint8_t{0}}) / 2);
      return;
    case 4:
      if (!up) return png_filter_row(1, cur, up, stride, o);  // Paeth over a zero row is Sub
      for (std::size_t i = 0; i < px; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
      for (std::size_t i = 4; i < stride; ++i)
        o[i] = static_cast<std::uint8_t>(cur[i] - png_paeth(cur[i - 4], up[i], up[i - 4]));
      return;
    default:
      std::memcpy(o, cur, stride);
  }
}

// The sum of the bytes read as signed values: the smaller, the better the row deflates.
std::uint64_t png_row_cost(const std::uint8_t* row, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(row[i])));
  return sum;
}

// Filters rows [first, last), each with whichever of the five filters leaves the smallest signed
// sum (the choice most encoders make), and deflates them as raw deflate data: the last band
// finishes the stream, the others end with a sync flush so the next band starts on a byte.
PngBand png_deflate_band(const RgbaImage& image, std::uint32_t first, std::uint32_t last, bool final_band) {
  const std::size_t stride = std::size_t{image.width} * 4;
  Bytes raw((last - first) * (stride + 1));
  Bytes trial(stride);
  for (std::uint32_t y = first; y < last; ++y) {
    std::uint8_t* o = &raw[(y - first) * (stride + 1)];
    const std::uint8_t* cur = &image.pixels[y * stride];
    const std::uint8_t* up = y == 0 ? nullptr : cur - stride;
    std::uint64_t best = UINT64_MAX;
    for (int kind = 0; kind <= 4; ++kind) {
      png_filter_row(kind, cur, up, stride, trial.data());
      const std::uint64_t cost = png_row_cost(trial.data(), stride);
      if (cost >= best) continue;
      best = cost;
      o[0] = static_cast<std::uint8_t>(kind);
      std::memcpy(o + 1, trial.data(), stride);
    }
  }
  PngBand band;
  band.raw_size = raw.size();
  band.adler = adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size()));
  z_stream z{};
  if (deflateInit2(&z, kPngZlibLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return band;
  band.deflated.resize(deflateBound(&z, raw.size()) + 16);
  z.next_in = raw.data();
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = band.deflated.data();
  z.avail_out = static_cast<uInt>(band.deflated.size());
  const int rc = deflate(&z, final_band ? Z_FINISH : Z_SYNC_FLUSH);
  band.ok = final_band ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
  band.deflated.resize(z.total_out);
  deflateEnd(&z);
  return band;
}

}  // namespace

Result<RgbaImage> png_decode_rgba(ByteView png) {
  SpngCtx ctx(spng_ctx_new(0));
  if (!ctx) return png_error(PngFailure::kNotPng, "png: out of memory");
  spng_set_chunk_limits(ctx.get(), kPngChunkLimit, kPngChunkCacheLimit);
  if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size()); rc != 0)
    return png_error(PngFailure::kNotPng, std::string("png: ") + spng_strerror(rc));
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0)
    return png_error(PngFailure::kNotPng, std::string("png: ") + spng_strerror(rc));
  const std::uint64_t pixels = std::uint64_t{ihdr.width} * ihdr.height;
  if (pixels == 0)
    return png_error(PngFailure::kTooLarge, "png: an image needs 1 to " + std::to_string(kPngMaxPixels) + " pixels");
  if (pixels > kPngMaxPixels)
    return png_error(PngFailure::kTooLarge, "png declares " + std::to_string(ihdr.width) + "x" +
                                                std::to_string(ihdr.height) + " (" + std::to_string(pixels) +
                                                " px), over the " + std::to_string(kPngMaxPixels / 1'000'000) +
                                                "-megapixel decode cap");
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

  // Row bands, each deflated on its own (in parallel) and joined into one zlib stream. The band
  // count depends on the image size only, so the bytes never depend on the machine.
  const std::size_t stride = std::size_t{image.width} * 4;
  const std::size_t raw_size = std::size_t{image.height} * (stride + 1);
  const std::size_t bands = std::clamp<std::size_t>((raw_size + kPngBandBytes - 1) / kPngBandBytes, 1,
                                                    std::min<std::size_t>(kPngMaxBands, image.height));
  const std::size_t rows_per_band = (image.height + bands - 1) / bands;
  std::vector<PngBand> out_bands((image.height + rows_per_band - 1) / rows_per_band);
  auto run_band = [&](std::size_t b) {
    const std::uint32_t first = static_cast<std::uint32_t>(b * rows_per_band);
    const std::uint32_t last = std::min<std::uint32_t>(image.height, static_cast<std::uint32_t>(first + rows_per_band));
    out_bands[b] = png_deflate_band(image, first, last, b + 1 == out_bands.size());
  };
  const std::size_t workers = std::min<std::size_t>(out_bands.size(), kPngMaxThreads);
  if (workers <= 1) {
    for (std::size_t b = 0; b < out_bands.size(); ++b) run_band(b);
  } else {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < workers; ++t)
      pool.emplace_back([&] {
        for (std::size_t b = next.fetch_add(1); b < out_bands.size(); b = next.fetch_add(1)) run_band(b);
      });
    for (auto& t : pool) t.join();
  }

  Bytes zdata{0x78, 0x5E};  // zlib header: deflate, 32 KiB window, a fast level
  uLong adler = adler32(0, nullptr, 0);
  for (const auto& band : out_bands) {
    if (!band.ok) return png_error(PngFailure::kEncodeFailed, "png: deflate failed");
    zdata.insert(zdata.end(), band.deflated.begin(), band.deflated.end());
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_size));
  }
  png_put_be32(zdata, static_cast<std::uint32_t>(adler));

  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.reserve(out.size() + zdata.size() + 64 + 12 * (zdata.size() / kPngIdatMax + 1));
  Bytes ihdr;
  png_put_be32(ihdr, image.width);
  png_put_be32(ihdr, image.height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, adaptive filtering, no interlace
  png_put_chunk(out, "IHDR", ihdr);
  for (std::size_t at = 0; at < zdata.size(); at += kPngIdatMax)
    png_put_chunk(out, "IDAT", ByteView(zdata).subspan(at, std::min(kPngIdatMax, zdata.size() - at)));
  png_put_chunk(out, "IEND", {});
  return out;
}

}  // namespace kst::clip
