// The Wayland clipboard under a headless sway, against wl-copy / wl-paste and a small owner
// process, each test on a compositor of its own; and the choice between it and the X11 one.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>

#include "core/clip/png.hpp"
#include "platform/clipboard.hpp"
#include "platform/clipboard_files.hpp"
#include "platform/threads.hpp"
#include "tests/support/command.hpp"
#include "tests/support/file_manager_copies.hpp"
#include "tests/support/sway_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kst::test::ChildProcess;
using kst::test::RunResult;

clip::RgbaImage wayland_test_image(std::uint32_t w, std::uint32_t h) {
  clip::RgbaImage image{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3),
                                               static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(255 - x)});
  return image;
}

// A compositor of its own; skipped only where sway cannot be installed.
std::unique_ptr<kst::test::SwayFixture> start_sway() {
  std::string why;
  auto sway = kst::test::SwayFixture::start(&why);
  EXPECT_TRUE(sway) << why;
  return sway;
}

#define KST_SKIP_WITHOUT_SWAY()                                                                       \
  do {                                                                                                \
    if (!kst::test::SwayFixture::installed() || !kst::test::find_program("wl-copy"))                  \
      GTEST_SKIP() << "sway or wl-clipboard is not installed (scripts/setup-deps installs both): no " \
                      "compositor for the Wayland clipboard tests";                                   \
  } while (false)

class ClipboardWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    KST_SKIP_WITHOUT_SWAY();
    sway_ = start_sway();
    ASSERT_TRUE(sway_);
    clipboard_ = make_wayland_clipboard(sway_->socket());
    ASSERT_TRUE(clipboard_->available()) << clipboard_->status_text();
  }

  void TearDown() override {
    owners_.clear();
    clipboard_.reset();
  }

  RunResult wl_paste(std::vector<std::string> args) {
    args.insert(args.begin(), {"wl-paste", "--no-newline"});
    return kst::test::run_program(args, sway_->env(), 60s);
  }

  // An owner process that has taken the clipboard by the time this returns (our sequence moved).
  void own_by(std::vector<std::string> argv) {
    const auto before = clipboard_->sequence();
    const auto err = dir_ / ("owner" + std::to_string(owners_.size()) + ".err");
    auto c = ChildProcess::start({std::move(argv), sway_->env(), {}, err, std::nullopt});
    ASSERT_TRUE(c);
    owners_.push_back(std::move(*c));
    ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->sequence() != before; }, 10s))
        << kst::test::read_file(err);
  }

  // wl-copy holding `data` as `type` (from a file, so large inputs need no pipe of ours).
  void wl_copy(const std::string& type, const std::string& data) {
    const auto in = dir_ / ("in" + std::to_string(owners_.size()));
    kst::test::write_file(in, data);
    own_by({"/bin/sh", "-c",
            "exec wl-copy --foreground --type " + kst::test::shell_quote(type) + " < " +
                kst::test::shell_quote(in.string())});
  }

  kst::test::TempDir dir_;
  std::unique_ptr<kst::test::SwayFixture> sway_;
  std::unique_ptr<Clipboard> clipboard_;
  std::vector<ChildProcess> owners_;
};

TEST_F(ClipboardWayland, TextBothWaysInEveryTextTypeAndTheSequenceMovesOnEveryWrite) {
  const std::string theirs = "héllo wörld ✓";
  const auto s0 = clipboard_->sequence();
  ASSERT_NE(s0, 0u);
  wl_copy("text/plain;charset=utf-8", theirs);
  const auto s1 = clipboard_->sequence();
  EXPECT_EQ(clipboard_->read_text().value_or(""), theirs);
  EXPECT_FALSE(clipboard_->has_sensitive_marker());
  EXPECT_EQ(clipboard_failure_of(clipboard_->read_image().error()), ClipboardFailure::kContentNotAvailable);

  const std::string ours = "grüße, ünïcode 😀";
  ASSERT_TRUE(clipboard_->write_text(ours, false));
  const auto s2 = clipboard_->sequence();
  EXPECT_NE(s2, s1);  // moved by the time the write returned
  for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT"})
    EXPECT_EQ(wl_paste({"--type", type}).out, ours) << type;
  EXPECT_EQ(wl_paste({"--type", "STRING"}).out,
            "gr\xFC\xDF"
            "e, \xFCn\xEF"
            "code ?");
  EXPECT_EQ(clipboard_->read_text().value_or(""), ours);
  ASSERT_TRUE(clipboard_->write_text("again", false));
  EXPECT_NE(clipboard_->sequence(), s2);

  // An owner that offers only Latin-1 STRING is read as such; one with plain text/plain as UTF-8.
  own_by({KST_WAYLAND_CLIP_OWNER, "STRING", "caf\xE9"});
  EXPECT_EQ(clipboard_->read_text().value_or(""), "café");
  own_by({KST_WAYLAND_CLIP_OWNER, "text/plain", "naïve"});
  EXPECT_EQ(clipboard_->read_text().value_or(""), "naïve");
  for (auto& o : owners_) o.stop();
}

// Another program taking the clipboard rings the change wake from the clipboard's thread, so a
// sleeper wakes without polling; a detached wake is rung no more.
TEST_F(ClipboardWayland, AnotherOwnerRingsTheChangeWake) {
  auto wake = std::make_shared<ChangeWake>();
  clipboard_->set_change_wake(wake);
  wl_copy("text/plain;charset=utf-8", "wake up");
  EXPECT_TRUE(wake->wait_until(std::chrono::steady_clock::now() + 10s));
  clipboard_->set_change_wake(nullptr);
  ASSERT_TRUE(clipboard_->write_text("ours", false));
  EXPECT_FALSE(wake->wait_until(std::chrono::steady_clock::now()));
}

TEST_F(ClipboardWayland, PngBothWaysPixelIdentical) {
  const auto image = wayland_test_image(64, 48);
  ASSERT_TRUE(clipboard_->write_image(image, false));
  auto pasted = wl_paste({"--type", "image/png"});
  ASSERT_EQ(pasted.exit_code, 0) << pasted.err;
  auto decoded = clip::png_decode_rgba(as_bytes(pasted.out));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, image);
  EXPECT_EQ(clipboard_->read_image().value_or(clip::RgbaImage{}), image);  // served from our own offer

  // A PNG that ImageMagick made, put there by wl-copy.
  const auto png_path = dir_ / "theirs.png";
  if (fs::exists("/usr/bin/convert")) {
    ASSERT_EQ(kst::test::run_program({"/usr/bin/convert", "-size", "40x30", "gradient:red-blue", png_path.string()},
                                     sway_->env(), 30s)
                  .exit_code,
              0);
  } else {
    kst::test::write_file(png_path, to_string(clip::png_encode(wayland_test_image(40, 30)).value()));
  }
  const std::string file = kst::test::read_file(png_path);
  wl_copy("image/png", file);
  auto read = clipboard_->read_image();
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, clip::png_decode_rgba(as_bytes(file)).value());
  EXPECT_EQ(clipboard_failure_of(clipboard_->read_text().error()), ClipboardFailure::kContentNotAvailable);
}

// A file manager's copy offers the paths as text too: it is a copy of files all the same.
TEST_F(ClipboardWayland, AFileManagersCopyOffersAFileListBesideItsText) {
  const std::string path = (dir_ / "report.pdf").string();
  kst::test::write_file(path, "pdf");
  for (const auto& copy : kst::test::file_manager_copies(path)) {
    SCOPED_TRACE(copy.who);
    std::vector<std::string> argv{KST_WAYLAND_CLIP_OWNER};
    for (const auto& [target, bytes] : copy.targets) argv.insert(argv.end(), {target, bytes});
    own_by(argv);
    EXPECT_EQ(clipboard_->offers_file_list(), copy.files);
    EXPECT_EQ(clipboard_read_file_list(*clipboard_).size(), copy.files ? 1u : 0u);
    EXPECT_TRUE(clipboard_->read_text().ok());
  }
  // wl-copy with a URI list alone, as a script copies files.
  wl_copy("text/uri-list", clip::uri_list_encode(std::vector<std::string>{path}));
  EXPECT_TRUE(clipboard_->offers_file_list());
  ASSERT_TRUE(clipboard_->write_text("plain", false));
  EXPECT_FALSE(clipboard_->offers_file_list());
  for (auto& o : owners_) o.stop();
}

// An owner that quits and another that offers the same at once (a clipboard manager keeping what
// it held) is told from a new copy, which takes the clipboard from a live owner.
TEST_F(ClipboardWayland, ContentKeptAsItsOwnerQuitsIsToldFromANewCopy) {
  own_by({KST_WAYLAND_CLIP_OWNER, "text/plain;charset=utf-8", "hunter2", "x-kde-passwordManagerHint", "secret"});
  EXPECT_TRUE(clipboard_->has_sensitive_marker());
  const auto before = clipboard_->sequence();
  owners_.back().stop();
  ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->sequence() != before; }, 10s));
  own_by({KST_WAYLAND_CLIP_OWNER, "text/plain;charset=utf-8", "hunter2"});
  EXPECT_TRUE(clipboard_->kept_after_owner_quit());
  EXPECT_FALSE(clipboard_->has_sensitive_marker());
  own_by({KST_WAYLAND_CLIP_OWNER, "text/plain;charset=utf-8", "a new copy"});
  EXPECT_FALSE(clipboard_->kept_after_owner_quit());
  for (auto& o : owners_) o.stop();
}

TEST_F(ClipboardWayland, FileListsBothWaysAndAddedBesideTheImage) {
  kst::test::write_file(dir_ / "a.txt", "abc");
  kst::test::write_file(dir_ / "b c ü.txt", "12345");
  fs::create_directory(dir_ / "folder");
  const std::vector<std::string> listed{(dir_ / "a.txt").string(), (dir_ / "folder").string(),
                                        (dir_ / "b c ü.txt").string()};
  wl_copy("text/uri-list", clip::uri_list_encode(listed));
  const std::vector<clip::ClipboardFile> expected{{(dir_ / "a.txt").string(), "a.txt", 3},
                                                  {(dir_ / "b c ü.txt").string(), "b c ü.txt", 5}};
  EXPECT_EQ(clipboard_read_file_list(*clipboard_), expected);
  // A file manager's own form is preferred where both are offered.
  own_by({KST_WAYLAND_CLIP_OWNER, "x-special/gnome-copied-files", clip::gnome_copied_files_encode(listed),
          "text/uri-list", clip::uri_list_encode(std::vector<std::string>{listed[0]})});
  EXPECT_EQ(clipboard_read_file_list(*clipboard_), expected);

  const std::vector<std::string> paths{(dir_ / "x y.txt").string(), (dir_ / "ü.png").string()};
  ASSERT_TRUE(clipboard_put_files(*clipboard_, paths, clipboard_pause_sleep()));
  EXPECT_EQ(wl_paste({"--type", "x-special/gnome-copied-files"}).out, clip::gnome_copied_files_encode(paths));
  EXPECT_EQ(wl_paste({"--type", "text/uri-list"}).out, clip::uri_list_encode(paths));
  EXPECT_EQ(clipboard_failure_of(clipboard_->read_text().error()), ClipboardFailure::kContentNotAvailable);

  // The image, then its file beside it in the same ownership.
  const auto image = wayland_test_image(8, 8);
  ASSERT_TRUE(clipboard_->write_image(image, false));
  const std::vector<std::string> png{(dir_ / "clip.png").string()};
  ASSERT_TRUE(clipboard_add_files(*clipboard_, png, clipboard_pause_sleep()));
  const std::string types = wl_paste({"--list-types"}).out;
  for (const char* t : {"image/png", "text/uri-list", "x-special/gnome-copied-files"})
    EXPECT_NE(types.find(t), std::string::npos) << types;
  EXPECT_EQ(clip::png_decode_rgba(as_bytes(wl_paste({"--type", "image/png"}).out)).value(), image);
  EXPECT_EQ(wl_paste({"--type", "text/uri-list"}).out, clip::uri_list_encode(png));

  // Adding beside what another program owns is refused, not silently replacing it.
  wl_copy("text/plain;charset=utf-8", "theirs");
  EXPECT_FALSE(clipboard_->set_clipboard_file_list(png, false));
  EXPECT_EQ(wl_paste({}).out, "theirs");
}

TEST_F(ClipboardWayland, TwentyMegabytesOfTextBothWays) {
  std::string big(20u << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + (i / 4099) % 26);
  ASSERT_TRUE(clipboard_->write_text(big, false));
  auto pasted = wl_paste({"--type", "text/plain;charset=utf-8"});
  ASSERT_EQ(pasted.exit_code, 0) << pasted.err;
  ASSERT_EQ(pasted.out.size(), big.size());
  EXPECT_TRUE(pasted.out == big);

  big[7] = '!';
  wl_copy("text/plain;charset=utf-8", big);
  auto read = clipboard_->read_text();
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), big.size());
  EXPECT_TRUE(*read == big);
}

TEST_F(ClipboardWayland, PasswordManagerHintBothWays) {
  own_by({KST_WAYLAND_CLIP_OWNER, "text/plain;charset=utf-8", "hunter2", "x-kde-passwordManagerHint", "secret"});
  EXPECT_TRUE(clipboard_->has_sensitive_marker());
  EXPECT_EQ(clipboard_->read_text().value_or(""), "hunter2");
  // A hint that says anything else marks nothing.
  own_by({KST_WAYLAND_CLIP_OWNER, "text/plain;charset=utf-8", "open", "x-kde-passwordManagerHint", "public"});
  EXPECT_FALSE(clipboard_->has_sensitive_marker());

  // Our own sensitive writes offer the hint; plain ones do not.
  ASSERT_TRUE(clipboard_->write_text("s3cret", true));
  for (auto& o : owners_) EXPECT_EQ(o.wait_for(10s), 0);  // each lost the clipboard and ended
  EXPECT_EQ(wl_paste({"--type", "x-kde-passwordManagerHint"}).out, "secret");
  EXPECT_TRUE(clipboard_->has_sensitive_marker());
  ASSERT_TRUE(clipboard_->write_text("plain", false));
  EXPECT_FALSE(clipboard_->has_sensitive_marker());
  EXPECT_EQ(wl_paste({"--list-types"}).out.find("x-kde-passwordManagerHint"), std::string::npos);
}

// An owner that accepts a paste and never writes: a read of its content gives up at its deadline,
// and a new selection gives up the read at once, so the next change is read without waiting.
TEST_F(ClipboardWayland, AStalledOwnerHoldsUpNeitherTheNextChangeNorItsRead) {
  own_by({KST_WAYLAND_CLIP_OWNER, "--stall", "text/plain;charset=utf-8", "never"});
  auto stalled = clipboard_->read_text();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(clipboard_failure_of(stalled.error()), ClipboardFailure::kContentNotAvailable);

  auto pending = std::async(std::launch::async, [&] { return clipboard_->read_text(); });
  // The read is under way (the owner holds its pipe) when the next program copies.
  wl_copy("text/plain;charset=utf-8", "next");
  ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(pending.get().value_or("") == "never");
  EXPECT_EQ(clipboard_->read_text().value_or(""), "next");
  EXPECT_EQ(owners_.front().wait_for(10s), 0);
}

// A compositor that goes away ends the clipboard's thread: it says so, and nothing waits on it.
TEST_F(ClipboardWayland, ACompositorThatGoesAwayLeavesItUnavailable) {
  ASSERT_TRUE(clipboard_->write_text("before", false));
  sway_.reset();
  ASSERT_TRUE(kst::test::wait_until([&] { return !clipboard_->available(); }, 10s));
  EXPECT_EQ(clipboard_->sequence(), 0u);
  EXPECT_NE(clipboard_->status_text().find("no Wayland clipboard: the connection to Wayland display"),
            std::string::npos)
      << clipboard_->status_text();
  EXPECT_EQ(clipboard_failure_of(clipboard_->read_text().error()), ClipboardFailure::kNotSupported);
  EXPECT_EQ(clipboard_failure_of(clipboard_->write_text("after", false).error()), ClipboardFailure::kNotSupported);
}

TEST(ClipboardWaylandNoCompositor, ReportsItselfUnavailable) {
  kst::test::TempDir dir;
  auto cb = make_wayland_clipboard((dir / "wayland-9").string());
  EXPECT_FALSE(cb->available());
  EXPECT_EQ(cb->sequence(), 0u);
  EXPECT_NE(cb->status_text().find("no Wayland display"), std::string::npos) << cb->status_text();
  EXPECT_EQ(clipboard_failure_of(cb->read_text().error()), ClipboardFailure::kNotSupported);
  EXPECT_EQ(clipboard_failure_of(cb->write_text("x", false).error()), ClipboardFailure::kNotSupported);
  EXPECT_TRUE(clipboard_read_file_list(*cb).empty());
  EXPECT_FALSE(wayland_offers_data_control((dir / "wayland-9").string()));
}

// A socket that accepts and never answers (a hung compositor, or one stopped under a debugger):
// every attempt gives up within its limit and says why, and the choice goes on to X11.
TEST(ClipboardWaylandSilentCompositor, GivesUpWithinItsLimit) {
  kst::test::TempDir dir;
  const std::string path = (dir / "wayland-silent").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 16), 0);  // connections wait in the backlog, never taken

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(wayland_offers_data_control(path));
  auto cb = make_wayland_clipboard(path);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  EXPECT_FALSE(cb->available());
  EXPECT_EQ(cb->status_text(), "no Wayland clipboard: the compositor on " + path + " did not answer within 5 s");

  std::string why;
  if (auto x = kst::test::XvfbFixture::start(&why)) {
    auto chosen = make_system_clipboard({.wayland_display = path, .x_display = x->display()});
    EXPECT_TRUE(chosen->available()) << chosen->status_text();
  }
  ::close(fd);
}

// The program's choice: the compositor's data-control where it is offered, else X11; and an X11
// fallback under such a compositor says what it will miss.
TEST(ClipboardChoice, DataControlWhereOfferedElseX11WithAPlainWarning) {
  KST_SKIP_WITHOUT_SWAY();
  auto sway = start_sway();
  ASSERT_TRUE(sway);
  std::string why;
  auto x = kst::test::XvfbFixture::start(&why);
  if (!x) GTEST_SKIP() << "no X server for the X11 side of the choice: " << why;
  const std::string missed = "copies made in Wayland apps will be missed";

  EXPECT_TRUE(wayland_offers_data_control(sway->socket()));
  auto native = make_system_clipboard({.wayland_display = sway->socket(), .x_display = x->display()});
  ASSERT_TRUE(native->available()) << native->status_text();
  EXPECT_EQ(native->status_text(), "Wayland clipboard (wlr-data-control) on display " + sway->socket());
  // It is the compositor's clipboard: what it writes is what wl-paste reads.
  ASSERT_TRUE(native->write_text("chosen", false));
  EXPECT_EQ(kst::test::run_program({"wl-paste", "--no-newline"}, sway->env(), 30s).out, "chosen");

  auto x11 = make_system_clipboard({.wayland_display = "", .x_display = x->display()});
  ASSERT_TRUE(x11->available());
  EXPECT_EQ(x11->status_text(), "X11 clipboard on display " + x->display());

  auto fallback = make_system_clipboard(
      {.wayland_display = sway->socket(), .x_display = x->display(), .make_wayland = [](std::optional<std::string>) {
         return make_wayland_clipboard("/nonexistent/wayland-0");
       }});
  ASSERT_TRUE(fallback->available());
  EXPECT_EQ(fallback->status_text(),
            "X11 clipboard on display " + x->display() +
                ". The Wayland clipboard could not start (no Wayland display: cannot connect to "
                "/nonexistent/wayland-0), so " +
                missed);
}

// A compositor that goes away while the clipboard is idle: its connection's thread tells, and the
// program's clipboard sets about connecting again at once, with no look every few seconds.
TEST(ClipboardWaylandLost, ALostCompositorIsToldWithoutALivenessLook) {
  KST_SKIP_WITHOUT_SWAY();
  auto sway = start_sway();
  ASSERT_TRUE(sway);
  const std::string socket = sway->socket();
  auto cb = make_reconnecting_clipboard([&] { return make_wayland_clipboard(socket); }, linux_thread_launcher(),
                                        {1h, 1h, 1h});
  ASSERT_TRUE(kst::test::wait_until([&] { return cb->available(); }, 30s)) << cb->status_text();
  sway.reset();
  EXPECT_TRUE(kst::test::wait_until(
      [&] {
        const std::string text = cb->status_text();
        return text.find("connecting again") != std::string::npos || text.find("trying again") != std::string::npos;
      },
      10s))
      << cb->status_text();
}

}  // namespace
}  // namespace kst::platform
