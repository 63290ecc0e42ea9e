// The X11 clipboard under GNOME's compositor, which offers no data-control: mutter's Xwayland
// bridges the selection between X11 and Wayland clients with no X11 window focused, so the X11
// path is the program's clipboard there. wl-copy / wl-paste are the Wayland apps; each test has a
// compositor of its own.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <thread>

#include "core/clip/png.hpp"
#include "platform/clipboard.hpp"
#include "platform/clipboard_files.hpp"
#include "tests/support/command.hpp"
#include "tests/support/mutter_fixture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kst::test::ChildProcess;
using kst::test::RunResult;

clip::RgbaImage mutter_test_image(std::uint32_t w, std::uint32_t h) {
  clip::RgbaImage image{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 11),
                                               static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(250 - y)});
  return image;
}

// Pixels that barely compress: a PNG of about 4 bytes a pixel, so that a large one is large.
clip::RgbaImage noisy_image(std::uint32_t w, std::uint32_t h) {
  clip::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::uint32_t state = 2463534242u;
  for (auto& b : image.pixels) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state);
  }
  return image;
}

#define KST_SKIP_WITHOUT_MUTTER()                                                                       \
  do {                                                                                                  \
    if (auto why = kst::test::MutterFixture::cannot_run(); !why.empty())                                \
      GTEST_SKIP() << "no GNOME compositor for the Xwayland clipboard tests: " << why;                  \
    if (!kst::test::find_program("wl-copy"))                                                            \
      GTEST_SKIP() << "wl-clipboard is not installed (scripts/setup-deps installs it): no Wayland app"; \
  } while (false)

std::unique_ptr<kst::test::MutterFixture> start_mutter() {
  std::string why;
  auto mutter = kst::test::MutterFixture::start(&why);
  EXPECT_TRUE(mutter) << why;
  return mutter;
}

class ClipboardX11UnderMutter : public ::testing::Test {
 protected:
  void SetUp() override {
    KST_SKIP_WITHOUT_MUTTER();
    mutter_ = start_mutter();
    ASSERT_TRUE(mutter_);
    ASSERT_TRUE(mutter_->with_x_display([&] { clipboard_ = make_x11_clipboard(mutter_->x_display()); }));
    ASSERT_TRUE(clipboard_->available()) << clipboard_->status_text();
  }

  void TearDown() override {
    owners_.clear();
    clipboard_.reset();
  }

  RunResult wl_paste(std::vector<std::string> args) {
    args.insert(args.begin(), {"wl-paste", "--no-newline"});
    return kst::test::run_program(args, mutter_->wayland_env(), 60s);
  }

  // wl-copy holding `data` as `type` (from a file, so large inputs need no pipe of ours); returns
  // once the X11 side has seen the new owner.
  void wl_copy(const std::string& type, const std::string& data) {
    const auto before = clipboard_->sequence();
    const auto in = dir_ / ("in" + std::to_string(owners_.size()));
    const auto err = dir_ / ("owner" + std::to_string(owners_.size()) + ".err");
    kst::test::write_file(in, data);
    auto c = ChildProcess::start({{"/bin/sh", "-c",
                                   "exec wl-copy --foreground --type " + kst::test::shell_quote(type) + " < " +
                                       kst::test::shell_quote(in.string())},
                                  mutter_->wayland_env(),
                                  {},
                                  err,
                                  std::nullopt});
    ASSERT_TRUE(c);
    owners_.push_back(std::move(*c));
    ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->sequence() != before; }, 10s))
        << kst::test::read_file(err);
  }

  kst::test::TempDir dir_;
  std::unique_ptr<kst::test::MutterFixture> mutter_;
  std::unique_ptr<Clipboard> clipboard_;
  std::vector<ChildProcess> owners_;
};

// A Wayland app's copy reaches the X11 watcher without any window of ours: the change wakes it,
// and text, PNG and a file list read back as the app offered them.
TEST_F(ClipboardX11UnderMutter, AWaylandAppsCopyReachesTheX11WatcherWithoutFocus) {
  auto wake = std::make_shared<ChangeWake>();
  clipboard_->set_change_wake(wake);
  const std::string text = "héllo from Wayland ✓";
  wl_copy("text/plain;charset=utf-8", text);
  EXPECT_TRUE(wake->wait_until(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(clipboard_->read_text().value_or(""), text);
  EXPECT_FALSE(clipboard_->has_sensitive_marker());

  const auto image = mutter_test_image(40, 30);
  wl_copy("image/png", to_string(clip::png_encode(image).value()));
  auto read = clipboard_->read_image();
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, image);
  EXPECT_EQ(clipboard_failure_of(clipboard_->read_text().error()), ClipboardFailure::kContentNotAvailable);

  kst::test::write_file(dir_ / "a.txt", "abc");
  kst::test::write_file(dir_ / "b c ü.txt", "12345");
  const std::vector<std::string> listed{(dir_ / "a.txt").string(), (dir_ / "b c ü.txt").string()};
  wl_copy("text/uri-list", clip::uri_list_encode(listed));
  const std::vector<clip::ClipboardFile> expected{{(dir_ / "a.txt").string(), "a.txt", 3},
                                                  {(dir_ / "b c ü.txt").string(), "b c ü.txt", 5}};
  EXPECT_EQ(clipboard_read_file_list(*clipboard_), expected);
}

// What the X11 clipboard writes is what a Wayland app pastes: text, PNG, a file list in both
// forms, and the password-manager hint of a sensitive write.
TEST_F(ClipboardX11UnderMutter, AnX11CopyReachesAWaylandApp) {
  const std::string text = "grüße from X11 😀";
  ASSERT_TRUE(clipboard_->write_text(text, false));
  // The compositor takes the new X11 owner's offer asynchronously.
  ASSERT_TRUE(kst::test::wait_until([&] { return wl_paste({"--type", "text/plain;charset=utf-8"}).out == text; }, 10s));
  EXPECT_EQ(wl_paste({"--list-types"}).out.find("x-kde-passwordManagerHint"), std::string::npos);

  const auto image = mutter_test_image(64, 48);
  ASSERT_TRUE(clipboard_->write_image(image, false));
  ASSERT_TRUE(kst::test::wait_until(
      [&] { return wl_paste({"--list-types"}).out.find("image/png") != std::string::npos; }, 10s));
  auto pasted = wl_paste({"--type", "image/png"});
  ASSERT_EQ(pasted.exit_code, 0) << pasted.err;
  EXPECT_EQ(clip::png_decode_rgba(as_bytes(pasted.out)).value_or(clip::RgbaImage{}), image);

  const std::vector<std::string> paths{(dir_ / "x y.txt").string(), (dir_ / "ü.png").string()};
  ASSERT_TRUE(clipboard_put_files(*clipboard_, paths, clipboard_pause_sleep()));
  ASSERT_TRUE(kst::test::wait_until(
      [&] {
        return wl_paste({"--type", "text/uri-list"}).out == clip::uri_list_encode(paths);
      },
      10s));
  EXPECT_EQ(wl_paste({"--type", "x-special/gnome-copied-files"}).out, clip::gnome_copied_files_encode(paths));

  ASSERT_TRUE(clipboard_->write_text("s3cret", true));
  ASSERT_TRUE(kst::test::wait_until([&] { return wl_paste({}).out == "s3cret"; }, 10s));
  EXPECT_EQ(wl_paste({"--type", "x-kde-passwordManagerHint"}).out, "secret");
}

// A PNG of about ten megabytes crosses the bridge both ways whole: X11 moves it in INCR chunks
// on both sides of Xwayland.
// mutter keeps what an X11 owner held once it quits, without the password-manager hint: the
// watcher tells that kept content from a new copy.
TEST_F(ClipboardX11UnderMutter, ContentMutterKeepsAfterItsOwnerQuitsIsToldFromANewCopy) {
  auto before = clipboard_->sequence();
  std::optional<ChildProcess> secret;
  ASSERT_TRUE(mutter_->with_x_display([&] {
    secret = ChildProcess::start({{KST_CLIP_OWNER_HELPER, "hunter2"},
                                  kst::test::environment_with({{"DISPLAY", mutter_->x_display()}}),
                                  dir_ / "secret.out",
                                  dir_ / "secret.err",
                                  std::nullopt});
  }));
  ASSERT_TRUE(secret);
  ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->sequence() != before; }, 10s));
  EXPECT_TRUE(clipboard_->has_sensitive_marker());
  // The compositor has taken the offer (and saved its text) once a Wayland app can paste it.
  ASSERT_TRUE(kst::test::wait_until([&] { return wl_paste({}).out == "hunter2"; }, 10s));
  before = clipboard_->sequence();
  secret->stop();
  ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->kept_after_owner_quit(); }, 10s))
      << "sequence " << before << " -> " << clipboard_->sequence();
  EXPECT_EQ(clipboard_->read_text().value_or(""), "hunter2");
  EXPECT_FALSE(clipboard_->has_sensitive_marker());
  wl_copy("text/plain;charset=utf-8", "from Wayland");
  EXPECT_FALSE(clipboard_->kept_after_owner_quit());
}

// A Wayland app's quit shows on X only as one more ownership by the compositor's own window, with
// no target the app did not offer: that content is kept, for text, an image and a file list alike
// (which the compositor keeps as its text alone), and the next copy is not.
TEST_F(ClipboardX11UnderMutter, ContentKeptAsAWaylandAppQuitsIsToldFromANewCopy) {
  kst::test::write_file(dir_ / "f.txt", "abc");
  const std::vector<std::string> listed{(dir_ / "f.txt").string()};
  const std::string uris = clip::uri_list_encode(listed);
  const struct {
    std::string type, data, text;
  } cases[] = {
      {"text/plain;charset=utf-8", "kept text", "kept text"},
      {"image/png", to_string(clip::png_encode(mutter_test_image(12, 9)).value()), ""},
      {"text/uri-list", uris, uris},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    wl_copy(c.type, c.data);
    ASSERT_TRUE(
        kst::test::wait_until([&] { return clipboard_->offers_file_list() == (c.type == "text/uri-list"); }, 5s));
    EXPECT_FALSE(clipboard_->kept_after_owner_quit());
    // The compositor keeps only what it has taken: a Wayland paste shows that it has.
    ASSERT_TRUE(kst::test::wait_until([&] { return wl_paste({"--type", c.type}).out == c.data; }, 10s));
    const auto before = clipboard_->sequence();
    owners_.back().stop();
    ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->sequence() != before; }, 10s));
    EXPECT_TRUE(kst::test::wait_until([&] { return clipboard_->kept_after_owner_quit(); }, 5s));
    if (!c.text.empty()) {
      EXPECT_EQ(clipboard_->read_text().value_or(""), c.text);
    }
    EXPECT_FALSE(clipboard_->offers_file_list());
    wl_copy("text/plain;charset=utf-8", "a new copy");
    EXPECT_FALSE(clipboard_->kept_after_owner_quit());
  }
}

// An X11 app that hangs while it holds the clipboard holds up no read of the next copy: the read
// of the hung owner is given up as the next owner takes over, long before its own 2 s step ends.
TEST_F(ClipboardX11UnderMutter, AnOwnerThatHangsHoldsUpNoReadOfTheNextCopy) {
  const auto before = clipboard_->sequence();
  std::optional<ChildProcess> hung;
  ASSERT_TRUE(mutter_->with_x_display([&] {
    hung = ChildProcess::start({{KST_CLIP_OWNER_HELPER, "--offer", "UTF8_STRING", "stuck"},
                                kst::test::environment_with({{"DISPLAY", mutter_->x_display()}}),
                                dir_ / "hung.out",
                                dir_ / "hung.err",
                                std::nullopt});
  }));
  ASSERT_TRUE(hung);
  ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->sequence() != before; }, 10s));
  ::kill(hung->pid(), SIGSTOP);
  auto pending = std::async(std::launch::async, [&] { return clipboard_->read_text(); });
  std::this_thread::sleep_for(200ms);  // the read is asking the hung owner by now
  const auto copied = std::chrono::steady_clock::now();
  wl_copy("text/plain;charset=utf-8", "after the hang");
  EXPECT_EQ(pending.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(clipboard_->read_text().value_or(""), "after the hang");
  EXPECT_LT(std::chrono::steady_clock::now() - copied, 1500ms);
  ::kill(hung->pid(), SIGCONT);
}

TEST_F(ClipboardX11UnderMutter, ATenMegabytePngBothWays) {
  const auto ours = noisy_image(1600, 1600);
  ASSERT_TRUE(clipboard_->write_image(ours, false));
  ASSERT_TRUE(kst::test::wait_until(
      [&] { return wl_paste({"--list-types"}).out.find("image/png") != std::string::npos; }, 10s));
  auto pasted = wl_paste({"--type", "image/png"});
  ASSERT_EQ(pasted.exit_code, 0) << pasted.err;
  EXPECT_GT(pasted.out.size(), 10'000'000u);
  EXPECT_TRUE(clip::png_decode_rgba(as_bytes(pasted.out)).value_or(clip::RgbaImage{}) == ours);

  auto theirs = noisy_image(1600, 1600);
  theirs.pixels[7] ^= 0xff;
  wl_copy("image/png", to_string(clip::png_encode(theirs).value()));
  auto read = clipboard_->read_image();
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(*read == theirs);
}

// The program's own choice under mutter, from the session's environment: a Wayland display that
// offers no data-control leaves the X11 clipboard, whose status says nothing of missed copies,
// since Xwayland bridges both ways here.
TEST(ClipboardChoiceUnderMutter, TheX11ClipboardWithAPlainStatus) {
  KST_SKIP_WITHOUT_MUTTER();
  auto mutter = start_mutter();
  ASSERT_TRUE(mutter);
  EXPECT_FALSE(wayland_offers_data_control(mutter->wayland_socket()));
  std::unique_ptr<Clipboard> chosen;
  ASSERT_TRUE(mutter->with_x_display([&] {
    kst::test::ScopedEnv wayland("WAYLAND_DISPLAY", mutter->wayland_socket());
    kst::test::ScopedEnv x("DISPLAY", mutter->x_display());
    chosen = make_system_clipboard();
  }));
  ASSERT_TRUE(chosen->available()) << chosen->status_text();
  EXPECT_EQ(chosen->status_text(), "X11 clipboard on display " + mutter->x_display());
  ASSERT_TRUE(chosen->write_text("chosen", false));
  EXPECT_TRUE(kst::test::wait_until(
      [&] {
        return kst::test::run_program({"wl-paste", "--no-newline"}, mutter->wayland_env(), 30s).out == "chosen";
      },
      10s));
}

// Two compositors and an Xvfb at once never meet: each mutter's Xwayland is display :0 of its own
// namespaces, and each clipboard holds what was written on it.
TEST(MutterIsolation, TwoCompositorsAndAnXvfbKeepTheirOwnClipboards) {
  KST_SKIP_WITHOUT_MUTTER();
  if (!kst::test::find_program("xclip")) GTEST_SKIP() << "xclip is not installed";
  std::string why;
  auto x = kst::test::XvfbFixture::start(&why);
  ASSERT_TRUE(x) << why;
  auto one = start_mutter();
  auto two = start_mutter();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->x_display(), ":0");
  EXPECT_EQ(two->x_display(), ":0");

  auto on_xvfb = make_x11_clipboard(x->display());
  std::unique_ptr<Clipboard> on_one, on_two;
  ASSERT_TRUE(one->with_x_display([&] { on_one = make_x11_clipboard(one->x_display()); }));
  ASSERT_TRUE(two->with_x_display([&] { on_two = make_x11_clipboard(two->x_display()); }));
  ASSERT_TRUE(on_one->available() && on_two->available() && on_xvfb->available());
  ASSERT_TRUE(on_xvfb->write_text("xvfb", false));
  ASSERT_TRUE(on_one->write_text("one", false));
  ASSERT_TRUE(on_two->write_text("two", false));
  const auto pastes = [](const kst::test::MutterFixture& mutter, const std::string& text) {
    return kst::test::wait_until(
        [&] {
          return kst::test::run_program({"wl-paste", "--no-newline"}, mutter.wayland_env(), 30s).out == text;
        },
        10s);
  };
  EXPECT_TRUE(pastes(*one, "one"));
  EXPECT_TRUE(pastes(*two, "two"));
  EXPECT_EQ(kst::test::run_program({"xclip", "-selection", "clipboard", "-o"}, x->env(), 30s).out, "xvfb");
  EXPECT_EQ(on_one->read_text().value_or(""), "one");
  EXPECT_EQ(on_two->read_text().value_or(""), "two");
}

}  // namespace
}  // namespace kst::platform
