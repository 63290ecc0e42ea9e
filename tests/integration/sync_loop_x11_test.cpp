// The sync loop applying received clips to a real X11 clipboard (Xvfb), read back with xclip.

#include <gtest/gtest.h>

#include "core/clip/file_list.hpp"
#include "core/clip/png.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/store/clip_store.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/sync/sync_loop.hpp"
#include "platform/memory/clipboard_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::desktop::sync {
namespace {

using namespace std::chrono_literals;

// Two sync loops run in one process over one sync folder: A reads an in-memory clipboard that the
// test fills, and B writes to the X server's clipboard. carry() moves one clip from A through the
// folder to B, and xclip_out() reads the result as a separate program. Time is a ManualClock
// advanced by step(), while A's writer is waited for in real time.
class SyncLoopX11 : public ::testing::Test {
 protected:
  struct Side {
    std::shared_ptr<SyncRequestQueue> requests = std::make_shared<SyncRequestQueue>();
    std::shared_ptr<EngineStatus> status = std::make_shared<EngineStatus>();
    std::shared_ptr<EngineHandle> engine = std::make_shared<EngineHandle>();
    std::unique_ptr<SyncLoop> loop;
  };

  void SetUp() override {
    if (!test::find_program("xclip")) GTEST_SKIP() << "xclip is not installed";
    std::string why;
    x_ = test::XvfbFixture::start(&why);
    if (!x_) GTEST_SKIP() << "no X server: " << why;
    x11_ = platform::make_x11_clipboard(x_->display());
    ASSERT_TRUE(x11_->available()) << x11_->status_text();
    auto folder = kst::vault::sync_folder_open(dir_ / "loc");
    ASSERT_TRUE(folder.ok());
    folder_ = folder.value();
    make(a_, "0a0a0a0a", memory_);
    make(b_, "0b0b0b0b", *x11_);
    a_.loop->start_up();
    b_.loop->start_up();
    clock_.advance(1ms);
  }
  void TearDown() override {
    // B's loop was built on *x11_, so both loops go before the clipboard. After a skipped SetUp
    // these pointers are null and reset does nothing.
    a_.loop.reset();
    b_.loop.reset();
    x11_.reset();
  }
  void make(Side& s, const std::string& id, platform::Clipboard& clipboard) {
    crypto::VaultKeyring keys;
    // Both sides get the same key, so B can open what A sealed. The ids differ, which also keeps
    // their stores and history databases in separate folders.
    std::fill(std::begin(keys.current.bytes), std::end(keys.current.bytes), std::uint8_t{5});
    s.engine->engine = kst::sync::sync_engine_new(std::make_shared<storage::FolderBackend>(folder_), keys, id,
                                                  kst::sync::EngineLimits{1 << 22, 100, false, false});
    auto store = store::clip_store_open_at(dir_ / id / "store", crypto::key_view(keys.current), clock_);
    ASSERT_TRUE(store.ok());
    s.engine->engine.clip_store.emplace(std::move(store).value());
    SyncLoopStart start;
    start.requests = s.requests;
    start.engine = s.engine;
    start.status = s.status;
    start.history_limit = 100;
    SyncLoopEnv env{clipboard, clock_, threads_, nullptr, nullptr, dir_ / id / "history.db", materialized_, nullptr};
    s.loop = std::make_unique<SyncLoop>(std::move(start), std::move(env));
  }
  // One turn of the loop without sleeping: the clock is moved 500 ms by hand between the pass and
  // the work that follows a sleep.
  void step(Side& s) {
    ASSERT_TRUE(s.loop->pass());
    clock_.advance(500ms);
    s.loop->after_sleep();
  }
  // A copies; its writer puts the clip into the folder; B polls (every 4th pass) until it applied.
  void carry(platform::MemoryClipboardContent content, std::size_t clips) {
    memory_.set_external(std::move(content));
    step(a_);
    step(a_);  // images are read on every second pass
    // clips is the running total in the folder, not the number added: 1 after the text, 2 after
    // the image. Markers are not counted, as the extension of "x.kst.del" is ".del".
    ASSERT_TRUE(test::wait_until(
        [&] {
          std::size_t n = 0;
          for (const auto& e : std::filesystem::directory_iterator(folder_.clips)) n += e.path().extension() == ".kst";
          return n >= clips;
        },
        10s));
    for (int i = 0; i < 4; ++i) step(b_);
  }
  std::string xclip_out(const std::string& target) {
    return test::run_program({"xclip", "-selection", "clipboard", "-o", "-t", target}, x_->env(), 30s).out;
  }

  test::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  std::filesystem::path materialized_ = dir_ / "materialized";
  std::unique_ptr<test::XvfbFixture> x_;
  std::unique_ptr<platform::Clipboard> x11_;
  platform::MemoryClipboard memory_;
  ManualClock clock_{1'700'000'000'000};
  platform::MemoryThreadLauncher threads_;
  kst::vault::SyncFolder folder_;
  Side a_;
  Side b_;
};

TEST_F(SyncLoopX11, AReceivedTextAndImageAreWhatAnotherProgramPastes) {
  carry(platform::MemoryClipboardContent{std::string("from A: héllo ✓")}, 1);
  EXPECT_EQ(xclip_out("UTF8_STRING"), "from A: héllo ✓");

  clip::RgbaImage image{3, 2, {}};
  // Six opaque pixels for 3 by 2, with red running 0, 40, 80 up to 200, so a swapped row or pixel
  // changes the comparison.
  for (int i = 0; i < 6; ++i) image.pixels.insert(image.pixels.end(), {std::uint8_t(i * 40), 7, 9, 255});
  carry(platform::MemoryClipboardContent{std::nullopt, image}, 2);
  // The view points into the temporary string xclip_out returns, which lives until the end of this
  // statement, so decoding has to happen in the same expression.
  auto pasted = clip::png_decode_rgba(as_bytes(xclip_out("image/png")));
  ASSERT_TRUE(pasted.ok());
  EXPECT_EQ(pasted.value(), image);
  // The PNG file sits beside the bitmap, in the materialized folder.
  const auto png_file = materialized_ / "Kestralon Screenshot.png";
  EXPECT_EQ(xclip_out("text/uri-list"), clip::uri_list_encode(std::vector<std::string>{png_file.string()}));
  EXPECT_TRUE(std::filesystem::exists(png_file));
}

}  // namespace
}  // namespace kst::desktop::sync
