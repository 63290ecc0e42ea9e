// Two kestralon programs in network namespaces of their own, members of one vault over the LAN
// alone (tests/support/lan_ns_mesh): A's clipboard is a headless sway's, which its program reaches
// through data-control with no window anywhere on that compositor, B's is its X server's. What is
// copied on either is on the other's clipboard: text, a PNG pixel for pixel, a file list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clip/png.hpp"
#include "tests/support/lan_ns_mesh_test.hpp"
#include "tests/support/test_images.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kOnClipboard = 5s;

class LanWaylandNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override {
    if (!SwayFixture::installed() || !find_program("wl-copy"))
      GTEST_SKIP() << "sway or wl-clipboard is not installed (scripts/setup-deps installs both)";
    start_mesh({.program = KST_KESTRALON_BIN, .devices = 2, .wayland = 0});
  }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }

  static bool same_pixels(const std::string& png, const clip::RgbaImage& image) {
    auto decoded = clip::png_decode_rgba(ByteView(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    return decoded.ok() && *decoded == image;
  }
  // A file list alone on `d`'s clipboard, as a file manager copies it: wl-copy would offer any
  // text/ type as plain text too, so on the compositor a small owner offers the list by itself.
  static bool copy_files(LanNsDevice& d, const std::string& uri_list) {
    if (!d.sway) return d.copy("text/uri-list", uri_list);
    d.clip_owner.reset();
    d.clip_owner = ChildProcess::start({d.hosts->inside(d.host, {KST_WAYLAND_CLIP_OWNER, "text/uri-list", uri_list}),
                                        d.env(), d.tmp / "owner.out", d.tmp / "owner.err", std::nullopt});
    return d.clip_owner &&
           wait_until([&] { return d.paste("TARGETS").find("text/uri-list") != std::string::npos; }, 10s);
  }
  // The newest clip `from` wrote to its own folder, once it has written `count`.
  static std::string nth_own_clip(const LanNsDevice& from, std::size_t count) {
    std::vector<std::string> names;
    if (!wait_until([&] { return (names = from.own_clips()).size() >= count; }, 10s)) return {};
    std::sort(names.begin(), names.end());
    return names.back();
  }
};

TEST_F(LanWaylandNamespaces, TextImagesAndFileListsCrossBetweenWaylandAndX11) {
  EXPECT_TRUE(a().log_has("clipboard: Wayland clipboard (wlr-data-control) on display " + a().sway->socket()))
      << a().log_text();
  EXPECT_TRUE(b().log_has("clipboard: X11 clipboard on display " + b().x->display())) << b().log_text();

  ASSERT_TRUE(a().copy("UTF8_STRING", "from Wayland ✓"));
  EXPECT_TRUE(wait_until([&] { return b().paste("UTF8_STRING") == "from Wayland ✓"; }, kOnClipboard)) << logs();
  ASSERT_TRUE(b().copy("UTF8_STRING", "from X11 ✓"));
  EXPECT_TRUE(wait_until([&] { return a().paste("UTF8_STRING") == "from X11 ✓"; }, kOnClipboard)) << logs();

  for (const auto& way : {std::pair{&a(), &b()}, std::pair{&b(), &a()}}) {
    LanNsDevice* from = way.first;
    LanNsDevice* to = way.second;
    const clip::RgbaImage image = patterned_image(from == &a() ? 48 : 36, 30);
    auto png = clip::png_encode(image);
    ASSERT_TRUE(png.ok());
    ASSERT_TRUE(from->copy("image/png", std::string(png->begin(), png->end())));
    // A receiver may encode the pixels differently: the pixels must match.
    EXPECT_TRUE(wait_until([&] { return same_pixels(to->paste("image/png"), image); }, kOnClipboard))
        << from->name << " to " << to->name << "\n"
        << logs();
  }

  // A file list copied on either side is captured there and reaches the other's history.
  for (const auto& way : {std::pair{&a(), &b()}, std::pair{&b(), &a()}}) {
    LanNsDevice* from = way.first;
    LanNsDevice* to = way.second;
    const fs::path files = from->tmp / "to send";
    fs::create_directories(files);
    write_file(files / "report.pdf", std::string(3000, 'p'));
    write_file(files / "notes.txt", "a few notes\n");
    const std::size_t before = from->own_clips().size();
    ASSERT_TRUE(copy_files(
        *from, "file://" + (files / "report.pdf").string() + "\r\nfile://" + (files / "notes.txt").string() + "\r\n"));
    ASSERT_TRUE(wait_until([&] { return from->log_has("captured file selection clip"); }, kOnClipboard))
        << from->log_text();
    const std::string file_set = nth_own_clip(*from, before + 1);
    ASSERT_FALSE(file_set.empty()) << from->log_text();
    EXPECT_TRUE(wait_until([&] { return to->history_rows(file_set) == 1; }, 10s)) << logs();
  }
}

}  // namespace
}  // namespace kst::test
