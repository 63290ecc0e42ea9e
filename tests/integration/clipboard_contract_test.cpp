// What every clipboard behind platform/clipboard.hpp does, checked on each implementation through
// the interface alone: the memory one, the X11 one on a private Xvfb and on the Xwayland of a
// private headless mutter, and the Wayland one under a private headless sway. Each implementation's tests against
// outside peers are beside it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "platform/clipboard.hpp"
#include "platform/memory/clipboard_memory.hpp"
#include "tests/support/command.hpp"
#include "tests/support/mutter_fixture.hpp"
#include "tests/support/process_stats.hpp"
#include "tests/support/sway_fixture.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::platform {
namespace {

using namespace std::chrono_literals;

// One implementation under test and whatever serves it.
struct ContractClipboard {
  // Members are destroyed in reverse order, so the clipboard, declared last of the pointers, goes
  // before the server it is connected to. Keep the fixtures above it.
  std::unique_ptr<kst::test::XvfbFixture> x;
  std::unique_ptr<kst::test::SwayFixture> sway;
  std::unique_ptr<kst::test::MutterFixture> mutter;
  std::unique_ptr<Clipboard> clipboard;
  std::string skip;  // set: this machine cannot run it
};

// `make` runs in each test's SetUp, so no test sees content or sequence numbers left by another.
struct ContractBackend {
  std::string name;
  std::function<ContractClipboard()> make;
  std::string thread;  // the name of the thread that talks to the display server; none for memory
};

// gtest prints a test parameter through this operator, so messages show the backend's name.
std::ostream& operator<<(std::ostream& os, const ContractBackend& b) { return os << b.name; }

// A `make` ends in one of three ways: `skip` set, where the machine lacks the server; a null
// clipboard with `skip` empty, after a failed start; or a clipboard ready for SetUp to check.
std::vector<ContractBackend> contract_backends() {
  return {
      {"memory", [] { return ContractClipboard{.clipboard = std::make_unique<MemoryClipboard>()}; }},
      {"x11",
       [] {
         ContractClipboard c;
         std::string why;
         c.x = kst::test::XvfbFixture::start(&why);
         if (!c.x) return ContractClipboard{.skip = "no X server: " + why};
         c.clipboard = make_x11_clipboard(c.x->display());
         return c;
       },
       "x11-clipboard"},
      {"x11_mutter",
       [] {
         ContractClipboard c;
         // An empty answer means mutter can run here. Past this point a failed start is a test
         // failure, not a skip, so a broken setup can't pass as a missing program.
         if (auto why = kst::test::MutterFixture::cannot_run(); !why.empty())
           return ContractClipboard{.skip = "no headless mutter: " + why};
         std::string why;
         c.mutter = kst::test::MutterFixture::start(&why);
         if (!c.mutter) {
           ADD_FAILURE() << why;
           return c;
         }
         // The clipboard is made inside the callback, while the fixture has its X display at hand.
         // If the callback never ran, `c.clipboard` stays null and SetUp stops the test.
         EXPECT_TRUE(c.mutter->with_x_display([&] { c.clipboard = make_x11_clipboard(c.mutter->x_display()); }));
         return c;
       },
       "x11-clipboard"},
      {"wayland",
       [] {
         ContractClipboard c;
         if (!kst::test::SwayFixture::installed())
           return ContractClipboard{.skip = "sway is not installed (scripts/setup-deps installs it)"};
         std::string why;
         c.sway = kst::test::SwayFixture::start(&why);
         if (!c.sway) {
           ADD_FAILURE() << why;
           return c;
         }
         c.clipboard = make_wayland_clipboard(c.sway->socket());
         return c;
       },
       "wl-clipboard"},
  };
}

// All four channels vary with position, so swapped channels, shifted rows or a dropped alpha show
// up in a comparison. The casts wrap: in a 33x17 image, pixel (32, 16) is 288 - 256 = 32, then 80,
// 48 and 184.
clip::RgbaImage contract_image(std::uint32_t w, std::uint32_t h) {
  clip::RgbaImage image{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 9), static_cast<std::uint8_t>(y * 5),
                                               static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(200 - y)});
  return image;
}

class ClipboardContract : public ::testing::TestWithParam<ContractBackend> {
 protected:
  void SetUp() override {
    c_ = GetParam().make();
    // Skipping returns from SetUp and the test body doesn't run, but TearDown still does;
    // resetting a null clipboard there is harmless.
    if (!c_.skip.empty()) GTEST_SKIP() << c_.skip;
    ASSERT_TRUE(c_.clipboard);
    ASSERT_TRUE(c_.clipboard->available()) << c_.clipboard->status_text();
  }
  // Ends the clipboard while its display server is still running; the fixtures in `c_` go later,
  // with the test object.
  void TearDown() override { c_.clipboard.reset(); }

  Clipboard& cb() { return *c_.clipboard; }
  ContractClipboard c_;
};

TEST_P(ClipboardContract, TheSequenceIsNeverZeroAndMovesOnEveryWriteRingingTheWake) {
  auto wake = std::make_shared<ChangeWake>();
  cb().set_change_wake(wake);
  std::uint32_t last = cb().sequence();
  ASSERT_NE(last, 0u);
  const std::vector<std::function<Status()>> writes{
      [&] { return cb().write_text("one", false); },
      [&] { return cb().write_text("one", false); },  // the same content again is a change too
      [&] { return cb().write_image(contract_image(4, 4), false); },
      [&] {
        // Nothing here creates this file: the write has to succeed on the path alone.
        const std::vector<std::string> paths{"/tmp/contract.txt"};
        return cb().set_clipboard_file_list(paths, true);
      },
  };
  for (std::size_t i = 0; i < writes.size(); ++i) {
    ASSERT_TRUE(writes[i]()) << i;
    // Read straight after the write with no waiting, so the move must be visible once the write
    // has returned. Only neighbouring values are compared.
    const auto now = cb().sequence();
    EXPECT_NE(now, last) << i;
    EXPECT_NE(now, 0u) << i;
    EXPECT_TRUE(wake->wait_until(std::chrono::steady_clock::now() + 10s)) << i;
    last = now;
  }
}

// A clipboard that nobody holds reads as empty from what the owner changes said, without a round
// trip to the display server's thread: a loop that keeps looking at it (the sync loop does, while it
// counts as unread) wakes nothing. Once something is written it reads as ever.
TEST_P(ClipboardContract, AClipboardNobodyHoldsIsEmptyWithoutWakingItsThread) {
  const auto wakes = [&] {
    return GetParam().thread.empty() ? 0 : kst::test::thread_wakes_named(::getpid(), GetParam().thread);
  };
  if (!GetParam().thread.empty()) {
    // A wrong thread name could count as 0 wakes throughout, and the limit below would then pass
    // without testing anything.
    ASSERT_GT(wakes(), 0u) << "no thread named " << GetParam().thread;
  }
  const std::uint64_t before = wakes();
  // 50 rounds of four reads make 200 calls. One wake per call would far exceed the limit of 10,
  // which still leaves room for a few unrelated wakes. For the memory clipboard the count stays 0.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(clipboard_failure_of(cb().read_text().error()), ClipboardFailure::kContentNotAvailable);
    EXPECT_FALSE(cb().read_image());
    // The "?" stands in for a failed read, so an error can't pass as an empty list: no files is a
    // success with nothing in it, while missing text is an error.
    EXPECT_TRUE(cb().read_file_paths().value_or(std::vector<std::string>{"?"}).empty());
    EXPECT_FALSE(cb().has_sensitive_marker());
  }
  EXPECT_LT(wakes() - before, 10u);
  ASSERT_TRUE(cb().write_text("now somebody's", false));
  EXPECT_EQ(cb().read_text().value_or(""), "now somebody's");
}

TEST_P(ClipboardContract, OwnTextReadsBackAndIsNothingElse) {
  // The texts cover ASCII, UTF-8 sequences of up to four bytes, and a length that is awkward to
  // move in one piece. Each replaces the one before.
  for (const std::string& text : std::vector<std::string>{"plain ascii", "grüße ✓ 😀", std::string(300000, 'z')}) {
    ASSERT_TRUE(cb().write_text(text, false));
    EXPECT_EQ(cb().read_text().value_or(""), text);
    EXPECT_EQ(clipboard_failure_of(cb().read_image().error()), ClipboardFailure::kContentNotAvailable);
    EXPECT_TRUE(cb().read_file_paths().value_or(std::vector<std::string>{"?"}).empty());
    EXPECT_FALSE(cb().has_sensitive_marker());
  }
}

TEST_P(ClipboardContract, OwnImageReadsBackPixelIdenticalAndIsNotText) {
  // Unequal, odd sides expose swapped dimensions or padded rows.
  const auto image = contract_image(33, 17);
  ASSERT_TRUE(cb().write_image(image, false));
  EXPECT_EQ(cb().read_image().value_or(clip::RgbaImage{}), image);
  EXPECT_EQ(clipboard_failure_of(cb().read_text().error()), ClipboardFailure::kContentNotAvailable);
}

TEST_P(ClipboardContract, AFileListReplacesTheContentOrJoinsTheImage) {
  const auto image = contract_image(6, 6);
  ASSERT_TRUE(cb().write_image(image, false));
  // The space and the non-ASCII letter must survive whatever encoding the list goes through.
  const std::vector<std::string> paths{"/tmp/a b.txt", "/tmp/ü/c.png"};
  ASSERT_TRUE(cb().set_clipboard_file_list(paths, true));
  EXPECT_EQ(cb().read_file_paths().value_or(std::vector<std::string>{}), paths);
  EXPECT_EQ(clipboard_failure_of(cb().read_image().error()), ClipboardFailure::kContentNotAvailable);

  // The image is written again because the replacing call above dropped it; with `false` the list
  // joins what this clipboard already holds.
  ASSERT_TRUE(cb().write_image(image, false));
  const std::vector<std::string> png{"/tmp/clip.png"};
  ASSERT_TRUE(cb().set_clipboard_file_list(png, false));
  EXPECT_EQ(cb().read_file_paths().value_or(std::vector<std::string>{}), png);
  EXPECT_EQ(cb().read_image().value_or(clip::RgbaImage{}), image);
}

TEST_P(ClipboardContract, SensitiveWritesCarryTheMarkerAndPlainOnesDoNot) {
  ASSERT_TRUE(cb().write_text("s3cret", true));
  EXPECT_TRUE(cb().has_sensitive_marker());
  EXPECT_EQ(cb().read_text().value_or(""), "s3cret");
  // The marker must come with images as well as text, and it doesn't stop the content being read,
  // as the text above shows.
  ASSERT_TRUE(cb().write_image(contract_image(2, 2), true));
  EXPECT_TRUE(cb().has_sensitive_marker());
  // The marker belongs to the current content: a plain write has to clear what the sensitive ones
  // left.
  ASSERT_TRUE(cb().write_text("plain", false));
  EXPECT_FALSE(cb().has_sensitive_marker());
}

// gtest accepts only letters, digits and underscores in these names, and they must be unique, so a
// new backend's `name` has to follow suit.
INSTANTIATE_TEST_SUITE_P(Implementations, ClipboardContract, ::testing::ValuesIn(contract_backends()),
                         [](const ::testing::TestParamInfo<ContractBackend>& info) { return info.param.name; });

}  // namespace
}  // namespace kst::platform
