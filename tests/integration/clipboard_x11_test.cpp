// The X11 clipboard against xclip and a small owner process, each test on its own Xvfb.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/base/log.hpp"
#include "core/clip/png.hpp"
#include "core/crypto/sha256.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "platform/clipboard.hpp"
#include "platform/clipboard_files.hpp"
#include "platform/threads.hpp"
#include "tests/support/command.hpp"
#include "tests/support/descriptor_shortage.hpp"
#include "tests/support/file_manager_copies.hpp"
#include "tests/support/late_x_server.hpp"
#include "tests/support/process_stats.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kst::test::ChildProcess;
using kst::test::RunResult;

clip::RgbaImage x11_test_image(std::uint32_t w, std::uint32_t h) {
  clip::RgbaImage image{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 3),
                                               static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(128 + x)});
  return image;
}

class ClipboardX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kst::test::find_program("xclip")) GTEST_SKIP() << "xclip is not installed";
    std::string why;
    x_ = kst::test::XvfbFixture::start(&why);
    if (!x_) GTEST_SKIP() << "no X server for the clipboard tests: " << why;
    clipboard_ = make_x11_clipboard(x_->display());
    ASSERT_TRUE(clipboard_->available()) << clipboard_->status_text();
  }

  // Runs xclip on this display to its end.
  RunResult xclip(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), {"xclip", "-selection", "clipboard"});
    return kst::test::run_program(args, x_->env(), 60s, input);
  }

  // xclip taking the clipboard with `data` (from a file, so large inputs need no pipe); returns
  // once our sequence has moved, i.e. xclip owns the clipboard.
  void xclip_own(const std::string& target, const std::string& data) {
    const auto before = clipboard_->sequence();
    kst::test::write_file(dir_ / ("in" + std::to_string(owners_.size())), data);
    auto c = ChildProcess::start({{"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i",
                                   (dir_ / ("in" + std::to_string(owners_.size()))).string()},
                                  x_->env(),
                                  dir_ / "xclip.out",
                                  dir_ / "xclip.err",
                                  std::nullopt});
    ASSERT_TRUE(c);
    owners_.push_back(std::move(*c));
    ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->sequence() != before; }, 10s))
        << kst::test::read_file(dir_ / "xclip.err");
  }

  void TearDown() override {
    owners_.clear();
    clipboard_.reset();
  }

  kst::test::TempDir dir_;
  std::unique_ptr<kst::test::XvfbFixture> x_;
  std::unique_ptr<Clipboard> clipboard_;
  std::vector<ChildProcess> owners_;
};

TEST_F(ClipboardX11, TextBothWaysAndTheSequenceMovesOnEveryWrite) {
  const std::string theirs = "héllo wörld ✓";
  const auto s0 = clipboard_->sequence();
  ASSERT_NE(s0, 0u);
  xclip_own("UTF8_STRING", theirs);
  const auto s1 = clipboard_->sequence();
  EXPECT_EQ(clipboard_->read_text().value_or(""), theirs);
  EXPECT_FALSE(clipboard_->has_sensitive_marker());
  EXPECT_EQ(clipboard_failure_of(clipboard_->read_image().error()), ClipboardFailure::kContentNotAvailable);

  ASSERT_TRUE(clipboard_->write_text("grüße, ünïcode 😀", false));
  const auto s2 = clipboard_->sequence();
  EXPECT_NE(s2, s1);  // moved by the time the write returned
  EXPECT_EQ(xclip({"-o"}).out, "grüße, ünïcode 😀");
  EXPECT_EQ(xclip({"-o", "-t", "text/plain;charset=utf-8"}).out, "grüße, ünïcode 😀");
  EXPECT_EQ(xclip({"-o", "-t", "STRING"}).out,
            "gr\xFC\xDF"
            "e, \xFCn\xEF"
            "code ?");
  EXPECT_EQ(clipboard_->read_text().value_or(""), "grüße, ünïcode 😀");
  ASSERT_TRUE(clipboard_->write_text("again", false));
  EXPECT_NE(clipboard_->sequence(), s2);
  // xclip's Latin-1 STRING is read as such.
  xclip_own("STRING", "caf\xE9");
  EXPECT_EQ(clipboard_->read_text().value_or(""), "café");
}

// Another program taking the clipboard rings the change wake from the X thread, so a sleeper
// wakes without polling; a detached wake is rung no more.
TEST_F(ClipboardX11, AnotherOwnerRingsTheChangeWake) {
  auto wake = std::make_shared<ChangeWake>();
  clipboard_->set_change_wake(wake);
  xclip_own("UTF8_STRING", "wake up");
  EXPECT_TRUE(wake->wait_until(std::chrono::steady_clock::now() + 10s));
  clipboard_->set_change_wake(nullptr);
  ASSERT_TRUE(clipboard_->write_text("ours", false));
  EXPECT_FALSE(wake->wait_until(std::chrono::steady_clock::now()));
}

// Context switches of this process's X clipboard thread: each is a wake.
std::uint64_t x11_thread_wakes() { return kst::test::thread_wakes_named(::getpid(), "x11-clipboard"); }

// A clipboard that nobody owns is empty without a word to the X server: a loop that keeps looking
// at it (the sync loop does, on every poll, while it counts as unread) wakes no thread. An owner
// that comes is read as ever, and one that leaves makes it empty again.
TEST_F(ClipboardX11, AClipboardNobodyOwnsIsEmptyWithoutWakingItsThread) {
  const auto look_often = [&] {
    const std::uint64_t before = x11_thread_wakes();
    for (int i = 0; i < 50; ++i) {
      EXPECT_FALSE(clipboard_->read_text());
      EXPECT_FALSE(clipboard_->read_image());
      EXPECT_TRUE(clipboard_read_file_list(*clipboard_).empty());
      EXPECT_FALSE(clipboard_->has_sensitive_marker());
    }
    return x11_thread_wakes() - before;
  };
  ASSERT_GT(x11_thread_wakes(), 0u) << "no thread named x11-clipboard";
  EXPECT_LT(look_often(), 10u) << "nobody has owned it yet";

  xclip_own("UTF8_STRING", "somebody's text");
  EXPECT_EQ(clipboard_->read_text().value_or(""), "somebody's text");
  const auto owned = clipboard_->sequence();
  owners_.clear();  // xclip ends, and the clipboard with it
  ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->sequence() != owned; }, 10s));
  EXPECT_LT(look_often(), 10u) << "its owner has gone";

  xclip_own("UTF8_STRING", "the next owner's");
  EXPECT_EQ(clipboard_->read_text().value_or(""), "the next owner's");
}

TEST_F(ClipboardX11, PngBothWaysPixelIdentical) {
  const auto image = x11_test_image(64, 48);
  ASSERT_TRUE(clipboard_->write_image(image, false));
  auto pasted = xclip({"-o", "-t", "image/png"});
  ASSERT_EQ(pasted.exit_code, 0) << pasted.err;
  auto decoded = clip::png_decode_rgba(as_bytes(pasted.out));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, image);
  EXPECT_EQ(clipboard_->read_image().value_or(clip::RgbaImage{}), image);  // served from our own offer

  // A PNG that ImageMagick made, put there by xclip.
  const auto png_path = dir_ / "theirs.png";
  if (fs::exists("/usr/bin/convert")) {
    ASSERT_EQ(kst::test::run_program({"/usr/bin/convert", "-size", "40x30", "gradient:red-blue", png_path.string()},
                                     x_->env(), 30s)
                  .exit_code,
              0);
  } else {
    kst::test::write_file(png_path, to_string(clip::png_encode(x11_test_image(40, 30)).value()));
  }
  const std::string file = kst::test::read_file(png_path);
  xclip_own("image/png", file);
  auto read = clipboard_->read_image();
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, clip::png_decode_rgba(as_bytes(file)).value());
  EXPECT_EQ(clipboard_failure_of(clipboard_->read_text().error()), ClipboardFailure::kContentNotAvailable);
}

TEST_F(ClipboardX11, FileListFromXclipSkipsFoldersAndLinks) {
  kst::test::write_file(dir_ / "a.txt", "abc");
  kst::test::write_file(dir_ / "b c ü.txt", "12345");
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "a.txt", dir_ / "link.txt");
  const std::vector<std::string> listed{(dir_ / "a.txt").string(), (dir_ / "folder").string(),
                                        (dir_ / "link.txt").string(), (dir_ / "b c ü.txt").string()};
  xclip_own("text/uri-list", clip::uri_list_encode(listed));
  const std::vector<clip::ClipboardFile> expected{{(dir_ / "a.txt").string(), "a.txt", 3},
                                                  {(dir_ / "b c ü.txt").string(), "b c ü.txt", 5}};
  EXPECT_EQ(clipboard_read_file_list(*clipboard_), expected);
  // Text is not a file list.
  xclip_own("UTF8_STRING", (dir_ / "a.txt").string());
  EXPECT_TRUE(clipboard_read_file_list(*clipboard_).empty());
}

TEST_F(ClipboardX11, OurFileListIsPastedAndAddedBesideTheImage) {
  const std::vector<std::string> paths{(dir_ / "x y.txt").string(), (dir_ / "ü.png").string()};
  ASSERT_TRUE(clipboard_put_files(*clipboard_, paths, clipboard_pause_sleep()));
  EXPECT_EQ(xclip({"-o", "-t", "x-special/gnome-copied-files"}).out, clip::gnome_copied_files_encode(paths));
  EXPECT_EQ(xclip({"-o", "-t", "text/uri-list"}).out, clip::uri_list_encode(paths));
  EXPECT_EQ(clipboard_failure_of(clipboard_->read_text().error()), ClipboardFailure::kContentNotAvailable);

  // The image, then its file beside it in the same ownership.
  const auto image = x11_test_image(8, 8);
  ASSERT_TRUE(clipboard_->write_image(image, false));
  const std::vector<std::string> png{(dir_ / "clip.png").string()};
  ASSERT_TRUE(clipboard_add_files(*clipboard_, png, clipboard_pause_sleep()));
  const std::string targets = xclip({"-o", "-t", "TARGETS"}).out;
  for (const char* t : {"image/png", "text/uri-list", "x-special/gnome-copied-files"})
    EXPECT_NE(targets.find(t), std::string::npos) << targets;
  EXPECT_EQ(clip::png_decode_rgba(as_bytes(xclip({"-o", "-t", "image/png"}).out)).value(), image);

  // Adding beside what another program owns is refused, not silently replacing it.
  xclip_own("UTF8_STRING", "theirs");
  auto s = clipboard_->set_clipboard_file_list(png, false);
  ASSERT_FALSE(s);
  EXPECT_EQ(xclip({"-o"}).out, "theirs");
}

TEST_F(ClipboardX11, TwentyMegabytesOfTextBothWays) {
  std::string big(20u << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + (i / 4099) % 26);
  ASSERT_TRUE(clipboard_->write_text(big, false));
  auto pasted = xclip({"-o"});
  ASSERT_EQ(pasted.exit_code, 0) << pasted.err;
  ASSERT_EQ(pasted.out.size(), big.size());
  EXPECT_TRUE(pasted.out == big);

  big[7] = '!';
  xclip_own("UTF8_STRING", big);
  auto read = clipboard_->read_text();
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), big.size());
  EXPECT_TRUE(*read == big);
}

TEST_F(ClipboardX11, PasswordManagerHintMarksTheContentSensitive) {
  const auto before = clipboard_->sequence();
  auto helper = ChildProcess::start(
      {{KST_CLIP_OWNER_HELPER, "hunter2"}, x_->env(), dir_ / "helper.out", dir_ / "helper.err", std::nullopt});
  ASSERT_TRUE(helper);
  ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->sequence() != before; }, 10s))
      << kst::test::read_file(dir_ / "helper.err");
  EXPECT_TRUE(clipboard_->has_sensitive_marker());
  EXPECT_EQ(clipboard_->read_text().value_or(""), "hunter2");

  // Our own sensitive writes offer the hint; plain ones do not.
  ASSERT_TRUE(clipboard_->write_text("s3cret", true));
  EXPECT_EQ(helper->wait_for(10s), 0);  // it lost the clipboard and ended
  EXPECT_EQ(xclip({"-o", "-t", "x-kde-passwordManagerHint"}).out, "secret");
  EXPECT_TRUE(clipboard_->has_sensitive_marker());
  ASSERT_TRUE(clipboard_->write_text("plain", false));
  EXPECT_FALSE(clipboard_->has_sensitive_marker());
  EXPECT_EQ(xclip({"-o", "-t", "TARGETS"}).out.find("x-kde-passwordManagerHint"), std::string::npos);
}

// A file manager's copy offers the paths as text too: it is a copy of files all the same.
TEST_F(ClipboardX11, AFileManagersCopyOffersAFileListBesideItsText) {
  const std::string path = (dir_ / "report.pdf").string();
  kst::test::write_file(path, "pdf");
  for (const auto& copy : kst::test::file_manager_copies(path)) {
    SCOPED_TRACE(copy.who);
    std::vector<std::string> argv{KST_CLIP_OWNER_HELPER, "--offer"};
    for (const auto& [target, bytes] : copy.targets) argv.insert(argv.end(), {target, bytes});
    const auto before = clipboard_->sequence();
    auto owner = ChildProcess::start({argv, x_->env(), dir_ / "owner.out", dir_ / "owner.err", std::nullopt});
    ASSERT_TRUE(owner);
    ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->sequence() != before; }, 10s))
        << kst::test::read_file(dir_ / "owner.err");
    EXPECT_EQ(clipboard_->offers_file_list(), copy.files);
    EXPECT_EQ(clipboard_read_file_list(*clipboard_).size(), copy.files ? 1u : 0u);
    EXPECT_TRUE(clipboard_->read_text().ok());  // the text is there too; the capture asks for files first
    owners_.push_back(std::move(*owner));
  }
  ASSERT_TRUE(clipboard_->write_text("plain", false));
  EXPECT_FALSE(clipboard_->offers_file_list());
}

// An owner that quits and another that offers the same at once (the compositor or a clipboard
// manager keeping what it held) is told from a new copy, which takes the clipboard from a live owner.
TEST_F(ClipboardX11, ContentKeptAsItsOwnerQuitsIsToldFromANewCopy) {
  auto before = clipboard_->sequence();
  auto secret = ChildProcess::start(
      {{KST_CLIP_OWNER_HELPER, "hunter2"}, x_->env(), dir_ / "secret.out", dir_ / "secret.err", std::nullopt});
  ASSERT_TRUE(secret);
  ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->sequence() != before; }, 10s));
  EXPECT_TRUE(clipboard_->has_sensitive_marker());
  EXPECT_FALSE(clipboard_->kept_after_owner_quit());
  before = clipboard_->sequence();
  secret->stop();  // the password manager quits; the server drops its ownership
  ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->sequence() != before; }, 10s));
  EXPECT_EQ(clipboard_failure_of(clipboard_->read_text().error()), ClipboardFailure::kContentNotAvailable);

  before = clipboard_->sequence();
  auto keeper = ChildProcess::start({{KST_CLIP_OWNER_HELPER, "--offer", "UTF8_STRING", "hunter2"},
                                     x_->env(),
                                     dir_ / "keeper.out",
                                     dir_ / "keeper.err",
                                     std::nullopt});
  ASSERT_TRUE(keeper);
  ASSERT_TRUE(kst::test::wait_until([&] { return clipboard_->sequence() != before; }, 10s));
  EXPECT_TRUE(clipboard_->kept_after_owner_quit());
  EXPECT_FALSE(clipboard_->has_sensitive_marker());  // kept without the hint
  EXPECT_EQ(clipboard_->read_text().value_or(""), "hunter2");
  owners_.push_back(std::move(*keeper));

  xclip_own("UTF8_STRING", "a new copy");
  EXPECT_FALSE(clipboard_->kept_after_owner_quit());
}

TEST(ClipboardX11NoDisplay, ReportsItselfUnavailable) {
  // A display number no server listens on.
  auto cb = make_x11_clipboard(":" + std::to_string(5000 + ::getpid() % 1000));
  EXPECT_FALSE(cb->available());
  EXPECT_EQ(cb->sequence(), 0u);
  EXPECT_NE(cb->status_text().find("no X display"), std::string::npos) << cb->status_text();
  EXPECT_EQ(clipboard_failure_of(cb->read_text().error()), ClipboardFailure::kNotSupported);
  EXPECT_EQ(clipboard_failure_of(cb->write_text("x", false).error()), ClipboardFailure::kNotSupported);
  EXPECT_TRUE(clipboard_read_file_list(*cb).empty());
}

TEST(ClipboardX11LateServer, StartsWithoutTheClipboardAndConnectsOnceTheServerAnswers) {
  std::string why;
  auto x = kst::test::XvfbFixture::start(&why);
  if (!x) GTEST_SKIP() << "no X server: " << why;
  test::LateXServer late(x->display());
  ASSERT_FALSE(late.display().empty());

  // One attempt alone gives up within its limit and says why.
  const auto t0 = std::chrono::steady_clock::now();
  auto direct = make_x11_clipboard(late.display());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_FALSE(direct->available());
  EXPECT_EQ(direct->status_text(),
            "no X display: the X server on display " + late.display() + " did not answer within 5 s");

  // The program's clipboard is built at once, says why it is away, and comes back.
  const auto t1 = std::chrono::steady_clock::now();
  auto cb = make_reconnecting_clipboard([&] { return make_x11_clipboard(late.display()); }, linux_thread_launcher(),
                                        {200ms, 400ms, 100ms});
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 1s);
  EXPECT_FALSE(cb->available());
  ASSERT_TRUE(kst::test::wait_until([&] { return cb->status_text().find("did not answer") != std::string::npos; }, 20s))
      << cb->status_text();
  EXPECT_NE(cb->status_text().find("; trying again in "), std::string::npos) << cb->status_text();
  late.answer();
  ASSERT_TRUE(kst::test::wait_until([&] { return cb->available(); }, 30s)) << cb->status_text();
  EXPECT_EQ(cb->status_text(), "X11 clipboard on display " + late.display());
  auto set = kst::test::run_program({"xclip", "-selection", "clipboard", "-i"}, x->env(), 60s, "after the wait");
  if (set.exit_code != 0) GTEST_SKIP() << "xclip: " << set.err;
  EXPECT_TRUE(
      kst::test::wait_until([&] { return cb->read_text().ok() && cb->read_text().value() == "after the wait"; }, 10s));
}

// A server that answers the probe and then leaves the connection's set-up unanswered: the set-up
// is ended within the limit, and the clipboard comes back once the server answers again.
TEST(ClipboardX11LateServer, ASetUpLeftUnansweredAfterTheProbeIsEndedAndTriedAgain) {
  std::string why;
  auto x = kst::test::XvfbFixture::start(&why);
  if (!x) GTEST_SKIP() << "no X server: " << why;
  test::LateXServer late(x->display());
  ASSERT_FALSE(late.display().empty());
  late.answer_every_other();

  const auto t0 = std::chrono::steady_clock::now();
  auto direct = make_x11_clipboard(late.display());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_FALSE(direct->available());
  EXPECT_EQ(direct->status_text(),
            "no X display: the X server on display " + late.display() + " did not answer within 5 s");

  auto cb = make_reconnecting_clipboard([&] { return make_x11_clipboard(late.display()); }, linux_thread_launcher(),
                                        {200ms, 400ms, 100ms});
  ASSERT_TRUE(kst::test::wait_until([&] { return cb->status_text().find("did not answer") != std::string::npos; }, 20s))
      << cb->status_text();
  late.answer();
  ASSERT_TRUE(kst::test::wait_until([&] { return cb->available(); }, 30s)) << cb->status_text();
  auto set = kst::test::run_program({"xclip", "-selection", "clipboard", "-i"}, x->env(), 60s, "set up at last");
  if (set.exit_code != 0) GTEST_SKIP() << "xclip: " << set.err;
  EXPECT_TRUE(
      kst::test::wait_until([&] { return cb->read_text().ok() && cb->read_text().value() == "set up at last"; }, 10s));
}

// Dropping the program's clipboard (the program quits) while its attempt waits on the server, in
// the probe or in the set-up after it, ends the wait at once; the attempt it ended is told neither
// as a silent server nor with a back-off.
TEST(ClipboardX11LateServer, ADropEndsAnAttemptWaitingOnTheServerAtOnce) {
  std::string why;
  auto x = kst::test::XvfbFixture::start(&why);
  if (!x) GTEST_SKIP() << "no X server: " << why;
  for (const bool after_probe : {false, true}) {
    SCOPED_TRACE(after_probe ? "in the set-up" : "in the probe");
    test::LateXServer late(x->display());
    ASSERT_FALSE(late.display().empty());
    if (after_probe) late.answer_every_other();
    auto sink = std::make_shared<MemoryLogSink>();
    auto previous = set_log_sink(sink);
    auto cb = make_reconnecting_clipboard([&](int stop_fd) { return make_x11_clipboard(late.display(), {}, stop_fd); },
                                          linux_thread_launcher(), {200ms, 400ms, 100ms});
    ASSERT_TRUE(kst::test::wait_until([&] { return late.held() >= 1; }, 10s));
    const auto t0 = std::chrono::steady_clock::now();
    cb.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    set_log_sink(previous);
    for (const auto& line : sink->lines()) {
      EXPECT_EQ(line.find("did not answer"), std::string::npos) << line;
      EXPECT_EQ(line.find("trying again"), std::string::npos) << line;
    }
  }
}

// A connection lost while the clipboard is idle is told by the clipboard's own thread: the
// program's clipboard sets about connecting again at once, with no look every few seconds.
TEST(ClipboardX11LostServer, ALostConnectionIsToldWithoutALivenessLook) {
  std::string why;
  auto x = kst::test::XvfbFixture::start(&why);
  if (!x) GTEST_SKIP() << "no X server: " << why;
  const std::string display = x->display();
  auto cb =
      make_reconnecting_clipboard([&] { return make_x11_clipboard(display); }, linux_thread_launcher(), {1h, 1h, 1h});
  ASSERT_TRUE(kst::test::wait_until([&] { return cb->available(); }, 30s)) << cb->status_text();
  x.reset();
  // It says so and tries again (here at once, then after its long back-off: the server is gone).
  EXPECT_TRUE(kst::test::wait_until(
      [&] {
        const std::string text = cb->status_text();
        return text.find("connecting again") != std::string::npos || text.find("trying again") != std::string::npos;
      },
      10s))
      << cb->status_text();
}

// A stop that comes before the clipboard's thread has seen its server go (the compositor that
// ran Xwayland ended, and the program heard it first on its Wayland connection): the close's
// round trip meets the dead connection inside Xlib, and the process goes on. It runs in a child
// of the test binary, which Xlib's own handler would end with status 1.
TEST(ClipboardX11LostServer, AConnectionThatDiesUnderTheStopsCloseEndsNothing) {
  if (test::rerun_in_child("KST_TEST_X11_CLOSE_CHILD")) return;
  std::string why;
  auto x = kst::test::XvfbFixture::start(&why);
  if (!x) GTEST_SKIP() << "no X server: " << why;
  test::LateXServer late(x->display());
  ASSERT_FALSE(late.display().empty());
  late.answer();
  auto cb = make_x11_clipboard(late.display());
  ASSERT_TRUE(cb->available()) << cb->status_text();
  late.hang_up_at_next_request();
  ASSERT_TRUE(kst::test::wait_until(
      [&] { return late.forwarding() > 0 && late.waiting_to_hang_up() == late.forwarding(); }, 10s));
  cb.reset();
  EXPECT_EQ(late.hung_up(), 1);
}

}  // namespace
}  // namespace kst::platform
