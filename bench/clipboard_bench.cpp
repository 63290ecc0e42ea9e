// Clipboard images at 4K (3840 x 2160, a screenshot-like picture), each beside a reference
// measured in the same run; *_Ratio benchmarks alternate ours and the reference inside each
// iteration and report ours_over_ref (below 1 means ours is faster):
// - PNG encode (each row's smallest filter, zlib level 4, bands deflated in parallel) vs
//   libspng's defaults on one thread: ours_ms is the encode time, size_over_ref the output's size
//   over the defaults' (at most 1.2: every peer downloads these bytes);
// - PNG decode of our output vs decode of the defaults' output;
// - capture read (conversion from another owner, INCR, decode) vs `xclip -o -t image/png` reading
//   the same selection (xclip only copies the bytes; ours also decodes them, see PngDecode4K);
// - serving a paste: `xclip -o` reading our selection vs reading xclip's own.
// The X benchmarks run on a private Xvfb and are skipped when Xvfb or xclip is missing.
#include <benchmark/benchmark.h>
#include <spng.h>

#include <chrono>
#include <memory>

#include "core/clip/png.hpp"
#include "platform/clipboard.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace {

using namespace std::chrono_literals;
template <class F>
double clip_bench_seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Flat panels, a gradient title bar and dense "text" rows, as a desktop screenshot has.
const kst::clip::RgbaImage& screenshot_4k() {
  static const kst::clip::RgbaImage image = [] {
    kst::clip::RgbaImage im{3840, 2160, {}};
    im.pixels.resize(std::size_t{3840} * 2160 * 4);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < im.height; ++y) {
      for (std::uint32_t x = 0; x < im.width; ++x) {
        std::uint8_t* p = &im.pixels[(std::size_t{y} * im.width + x) * 4];
        std::uint8_t r = 240, g = 240, b = 243;
        if (y < 60) {
          r = static_cast<std::uint8_t>(40 + x / 40);
          g = 60;
          b = static_cast<std::uint8_t>(120 + y);
        } else if (x < 600) {
          r = 225, g = 228, b = 235;
        }
        // Text: short runs of dark pixels on every other 24-pixel line band.
        if (y > 80 && (y / 12) % 2 == 0 && (y % 12) > 2 && (y % 12) < 10) {
          seed = seed * 1664525u + 1013904223u;
          if ((seed >> 28) < 5) r = g = b = 30;
        }
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
      }
    }
    return im;
  }();
  return image;
}

// libspng with its default filter choice and compression level: the reference encoder.
kst::Bytes png_encode_spng_defaults(const kst::clip::RgbaImage& im) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = im.width;
  ihdr.height = im.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  spng_encode_image(ctx, im.pixels.data(), im.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t len = 0;
  int err = 0;
  auto* buf = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
  kst::Bytes out(buf, buf + len);
  std::free(buf);
  spng_ctx_free(ctx);
  return out;
}

void BM_PngEncode4K_Ratio(benchmark::State& st) {
  const auto& im = screenshot_4k();
  double ours = 0, ref = 0;
  std::size_t ours_size = 0, ref_size = 0;
  for (auto _ : st) {
    ours += clip_bench_seconds([&] { ours_size = kst::clip::png_encode(im)->size(); });
    ref += clip_bench_seconds([&] { ref_size = png_encode_spng_defaults(im).size(); });
  }
  st.counters["ours_over_ref"] = ours / ref;
  st.counters["ours_ms"] = 1000 * ours / static_cast<double>(st.iterations());
  st.counters["size_over_ref"] = static_cast<double>(ours_size) / static_cast<double>(ref_size);
}
BENCHMARK(BM_PngEncode4K_Ratio)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_PngDecode4K_Ratio(benchmark::State& st) {
  const auto ours_png = kst::clip::png_encode(screenshot_4k()).value();
  const auto ref_png = png_encode_spng_defaults(screenshot_4k());
  double ours = 0, ref = 0;
  for (auto _ : st) {
    ours += clip_bench_seconds([&] { benchmark::DoNotOptimize(kst::clip::png_decode_rgba(ours_png)); });
    ref += clip_bench_seconds([&] { benchmark::DoNotOptimize(kst::clip::png_decode_rgba(ref_png)); });
  }
  st.counters["ours_over_ref"] = ours / ref;
  st.counters["ours_ms"] = 1000 * ours / static_cast<double>(st.iterations());
}
BENCHMARK(BM_PngDecode4K_Ratio)->Iterations(10)->Unit(benchmark::kMillisecond);

// One X server for the X benchmarks, started on first use.
struct XBench {
  std::unique_ptr<kst::test::XvfbFixture> x;
  std::unique_ptr<kst::platform::Clipboard> clipboard;
  kst::test::TempDir dir;
  std::string why;
};

XBench& x_bench() {
  // Destroyed at exit: the clipboard first, then the X server it used.
  static const std::unique_ptr<XBench> b = [] {
    auto s = std::make_unique<XBench>();
    if (!kst::test::find_program("xclip")) {
      s->why = "xclip is not installed";
      return s;
    }
    s->x = kst::test::XvfbFixture::start(&s->why);
    if (s->x) s->clipboard = kst::platform::make_x11_clipboard(s->x->display());
    return s;
  }();
  return *b;
}

bool xclip_paste_png(const XBench& b) {
  auto c = kst::test::ChildProcess::start(
      {{"xclip", "-selection", "clipboard", "-o", "-t", "image/png"}, b.x->env(), {}, {}, std::nullopt});
  return c && c->wait_for(60s) == 0;
}

std::optional<kst::test::ChildProcess> xclip_owner(XBench& b, const kst::Bytes& png) {
  const auto file = b.dir / "shot.png";
  kst::test::write_file(file, kst::to_string(png));
  const auto before = b.clipboard->sequence();
  auto c = kst::test::ChildProcess::start(
      {{"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", file.string()},
       b.x->env(),
       {},
       {},
       std::nullopt});
  if (!c || !kst::test::wait_until([&] { return b.clipboard->sequence() != before; }, 10s)) return std::nullopt;
  return c;
}

void BM_CaptureRead4K_Ratio(benchmark::State& st) {
  auto& b = x_bench();
  if (!b.x) {
    st.SkipWithError(("no X server: " + b.why).c_str());
    return;
  }
  auto owner = xclip_owner(b, kst::clip::png_encode(screenshot_4k()).value());
  if (!owner) {
    st.SkipWithError("xclip did not take the clipboard");
    return;
  }
  double ours = 0, ref = 0;
  bool ok = true;
  for (auto _ : st) {
    ours += clip_bench_seconds([&] { ok = ok && b.clipboard->read_image().ok(); });
    ref += clip_bench_seconds([&] { ok = ok && xclip_paste_png(b); });
  }
  if (!ok) st.SkipWithError("a read failed");
  st.counters["ours_over_ref"] = ours / ref;
  st.counters["ours_ms"] = 1000 * ours / static_cast<double>(st.iterations());
}
BENCHMARK(BM_CaptureRead4K_Ratio)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_ServePaste4K_Ratio(benchmark::State& st) {
  auto& b = x_bench();
  if (!b.x) {
    st.SkipWithError(("no X server: " + b.why).c_str());
    return;
  }
  const auto png = kst::clip::png_encode(screenshot_4k()).value();
  double ours = 0, ref = 0, write = 0;
  bool ok = true;
  for (auto _ : st) {
    write += clip_bench_seconds([&] { ok = ok && b.clipboard->write_image(screenshot_4k(), false).ok(); });
    ours += clip_bench_seconds([&] { ok = ok && xclip_paste_png(b); });
    auto owner = xclip_owner(b, png);
    ok = ok && owner.has_value();
    ref += clip_bench_seconds([&] { ok = ok && xclip_paste_png(b); });
  }
  if (!ok) st.SkipWithError("a paste failed");
  st.counters["ours_over_ref"] = ours / ref;
  st.counters["write_ms"] = 1000 * write / static_cast<double>(st.iterations());
}
BENCHMARK(BM_ServePaste4K_Ratio)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
