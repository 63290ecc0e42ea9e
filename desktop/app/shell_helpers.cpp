/*
 * Vets a link or path before the platform's opener sees it, and draws text as an SVG QR picture.
 * Both functions answer with command results: a refused target is a validation error, while the
 * opener's own failure is passed on under the same context. The drawing has an encoding stage,
 * which picks one of two library routes by the bytes in the text, and a stage that turns rows of
 * dark modules into path pieces.
 */
#include "desktop/app/shell_helpers.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/base/ascii.hpp"

namespace kst::desktop::app {
namespace {

constexpr std::string_view kQrDark = "#10192e";
constexpr std::string_view kQrLight = "#ffffff";
constexpr int kQrQuietModules = 4;
constexpr int kQrMinPixels = 180;

bool open_target_allowed(std::string_view t) {
  if (t.empty() || t.front() == '-') return false;
  // Checked before the absolute-path rule, so a path holding a line break or another control
  // character is refused too.
  for (char c : t)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  if (t.front() == '/') return true;
  for (std::string_view scheme : {"http://", "https://"})
    if (ascii_istarts_with(t, scheme)) return t.size() > scheme.size();
  return ascii_istarts_with(t, "mailto:") && t.size() > 7;
}

struct QrCodeFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};

}  // namespace

commands::CmdStatus open_url(platform::UrlOpener& opener, std::string_view target) {
  if (!open_target_allowed(target))
    return commands::command_error_with_kind(
        "open_url", ErrorKind::kValidation,
        "Only web addresses (http, https), e-mail links and absolute file paths can be opened.");
  if (auto st = opener.open(target); !st) return commands::command_error("open_url", st.error());
  return commands::cmd_ok();
}

commands::CmdResult<std::string> render_qr(std::string_view text) {
  const std::string input(text);
  // Cleared so that the failure branch reads this call's error and not one left from earlier.
  errno = 0;
  std::unique_ptr<QRcode, QrCodeFree> code;
  // A zero byte fails this test, since `c_str()` would end the text there; such text goes the
  // other way, with its length given. Empty text counts as ASCII.
  const bool ascii = std::all_of(input.begin(), input.end(), [](char c) { return c > 0 && c < 0x7F; });
  if (ascii) {
    code.reset(QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  } else if (QRinput* in = QRinput_new2(0, QR_ECLEVEL_M)) {
    // Other text travels as bytes marked UTF-8 (ECI 26), so that readers do not guess its encoding.
    if (QRinput_appendECIheader(in, 26) == 0 &&
        QRinput_append(in, QR_MODE_8, static_cast<int>(input.size()),
                       reinterpret_cast<const unsigned char*>(input.data())) == 0)
      code.reset(QRcode_encodeInput(in));
    // The encoder does not take over the input, so it is freed whether or not encoding worked.
    QRinput_free(in);
  }
  if (!code) {
    const std::string why = errno == ERANGE ? "input data is too large" : std::strerror(errno ? errno : EINVAL);
    return commands::command_error_from_message(why);
  }
  const int w = code->width;
  const int total = w + 2 * kQrQuietModules;
  // Rounds up to whole pixels per module: 21 modules plus the quiet zone make 29, so m is (180 +
  // 28) / 29 = 7 and the side 203. From 180 modules in total, m stays 1.
  const int m = std::max(1, (kQrMinPixels + total - 1) / total);
  const std::string side = std::to_string(total * m);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + side + "\" height=\"" + side +
                    "\" viewBox=\"0 0 " + side + " " + side + "\" shape-rendering=\"crispEdges\">";
  svg += "<rect width=\"" + side + "\" height=\"" + side + "\" fill=\"" + std::string(kQrLight) + "\"/>";
  svg += "<path fill=\"" + std::string(kQrDark) + "\" d=\"";
  const std::string ms = std::to_string(m);
  for (int y = 0; y < w; ++y) {
    int x = 0;
    while (x < w) {
      // The lowest bit of a module's byte says dark; the other bits describe its role.
      if (!(code->data[y * w + x] & 1)) {
        ++x;
        continue;
      }
      // Neighbouring dark modules become one rectangle, which keeps the path short. Seven from the
      // top left corner at m = 7 give "M28 28h49v7h-49z".
      const int run_start = x;
      while (x < w && (code->data[y * w + x] & 1)) ++x;
      const std::string len = std::to_string((x - run_start) * m);
      svg += "M" + std::to_string((run_start + kQrQuietModules) * m) + " " + std::to_string((y + kQrQuietModules) * m) +
             "h" + len + "v" + ms + "h-" + len + "z";
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace kst::desktop::app
