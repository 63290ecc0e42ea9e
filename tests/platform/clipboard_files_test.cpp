// File lists on the clipboard over the scripted clipboard: refusals, the retry schedule, the
// read-back check, adding beside a bitmap, and the read filter against a real folder.

#include "platform/clipboard_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/memory/clipboard_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct FileListPauseLog {
  std::vector<milliseconds> pauses;
  ClipboardPause fn() {
    return [this](milliseconds d) { pauses.push_back(d); };
  }
};

TEST(ClipboardFiles, RefusalsComeBeforeTheClipboardIsTouched) {
  MemoryClipboard cb;
  FileListPauseLog log;
  struct Case {
    bool add;
    std::vector<std::string> paths;
    std::string_view text;
  };
  const Case cases[] = {
      {false, {}, kFilesNothingToPut},
      {false, {"/a/x.txt", "b/y.txt"}, kFilesNotAbsolute},
      {true, {}, kFilesAddNotAbsolute},
      {true, {"/a/x.txt", "y.txt"}, kFilesAddNotAbsolute},
  };
  for (const auto& c : cases) {
    auto s = c.add ? clipboard_add_files(cb, c.paths, log.fn()) : clipboard_put_files(cb, c.paths, log.fn());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.text);
  }
  EXPECT_EQ(cb.write_attempts(), 0);
  EXPECT_TRUE(log.pauses.empty());
}

TEST(ClipboardFiles, HeldClipboardGivesTwelveAttemptsWithTheirPauses) {
  MemoryClipboard cb;
  cb.set_faults({.held_by_other = true});
  FileListPauseLog log;
  const std::vector<std::string> paths{"/a/x.txt"};
  auto s = clipboard_put_files(cb, paths, log.fn());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Could not open the clipboard: OSError(5): Input/output error");
  EXPECT_EQ(cb.write_attempts(), 12);
  const std::vector<milliseconds> expected{milliseconds(50),  milliseconds(75),  milliseconds(100), milliseconds(125),
                                           milliseconds(150), milliseconds(175), milliseconds(200), milliseconds(225),
                                           milliseconds(250), milliseconds(250), milliseconds(250), milliseconds(250)};
  EXPECT_EQ(log.pauses, expected);
}

TEST(ClipboardFiles, FailedWritesAndShortReadBacksAreAttemptFailures) {
  FileListPauseLog log;
  const std::vector<std::string> paths{"/a/x.txt", "/b/y.png"};
  {
    MemoryClipboard cb;
    cb.set_faults({.drop_last_file_on_read = true});
    auto s = clipboard_put_files(cb, paths, log.fn());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), kFilesNotRetained);
  }
  {
    MemoryClipboard cb;
    cb.set_faults({.read_fails = true});
    auto s = clipboard_put_files(cb, paths, log.fn());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), std::string(kFilesCouldNotVerify) + "OSError(5): Input/output error");
  }
  {
    // Two failed writes, then success on the third attempt: the read-back compares as paths.
    MemoryClipboard cb;
    cb.set_faults({.write_failures = {ClipboardFailure::kOther, ClipboardFailure::kOther}});
    log.pauses.clear();
    const std::vector<std::string> written{"/a//x.txt", "/b/./y.png"};
    ASSERT_TRUE(clipboard_put_files(cb, written, log.fn()));
    EXPECT_EQ(cb.write_attempts(), 3);
    EXPECT_EQ(log.pauses.size(), 2u);
  }
}

// A caller that hands in no pause (the sync loop of the program) gets real sleeps between the
// attempts, not a failure of its own.
TEST(ClipboardFiles, WithoutAPauseTheAttemptsSleep) {
  MemoryClipboard cb;
  cb.set_faults({.write_failures = {ClipboardFailure::kOther}});
  const std::vector<std::string> paths{"/a/x.txt"};
  ASSERT_TRUE(clipboard_put_files(cb, paths, {}));
  EXPECT_EQ(cb.write_attempts(), 2);
}

TEST(ClipboardFiles, AddKeepsTheBitmapAndPutReplacesIt) {
  MemoryClipboard cb;
  FileListPauseLog log;
  const clip::RgbaImage red{1, 1, {255, 0, 0, 255}};
  const std::vector<std::string> paths{"/tmp/clip.png"};
  ASSERT_TRUE(cb.write_image(red, false));
  ASSERT_TRUE(clipboard_add_files(cb, paths, log.fn()));
  EXPECT_EQ(cb.content().image, red);
  EXPECT_EQ(cb.content().files, paths);
  ASSERT_TRUE(clipboard_put_files(cb, paths, log.fn()));
  EXPECT_FALSE(cb.content().image);
  EXPECT_EQ(cb.content().files, paths);
}

TEST(ClipboardFiles, ReadKeepsRegularFilesInOrderWithoutFollowingLinks) {
  kst::test::TempDir t;
  kst::test::write_file(t / "b.txt", "hello");
  kst::test::write_file(t / "Grüße.bin", std::string(1000, 'x'));
  fs::create_directory(t / "folder");
  fs::create_symlink(t / "b.txt", t / "link.txt");
  fs::create_directory_symlink(t / "folder", t / "folderlink");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  MemoryClipboard cb;
  cb.set_external(
      {.files = std::vector<std::string>{(t / "b.txt").string(), (t / "folder").string(), (t / "link.txt").string(),
                                         (t / "missing").string(), (t / "fifo").string(), (t / "folderlink").string(),
                                         (t / "Grüße.bin").string(), (t / "folder").string() + "/"}});
  const std::vector<clip::ClipboardFile> expected{{(t / "b.txt").string(), "b.txt", 5},
                                                  {(t / "Grüße.bin").string(), "Grüße.bin", 1000}};
  EXPECT_EQ(clipboard_read_file_list(cb), expected);

  cb.set_external({.text = "just text"});
  EXPECT_TRUE(clipboard_read_file_list(cb).empty());
  cb.set_faults({.unavailable = true});
  EXPECT_TRUE(clipboard_read_file_list(cb).empty());
}

TEST(ClipboardFiles, OsErrorTextAndFailureKinds) {
  EXPECT_EQ(os_error_text(2), "OSError(2): No such file or directory");
  EXPECT_EQ(os_error_text(0), "OSError(0): Success");
  const auto occupied = clipboard_error(ClipboardFailure::kOccupied);
  EXPECT_NE(occupied.message().find("held by another party"), std::string::npos);
  EXPECT_EQ(clipboard_failure_of(occupied), ClipboardFailure::kOccupied);
  EXPECT_EQ(clipboard_failure_of(Error("plain")), ClipboardFailure::kOther);
  EXPECT_EQ(clipboard_error(ClipboardFailure::kOther, "boom").message(),
            "Unknown error while interacting with the clipboard: boom");
}

}  // namespace
}  // namespace kst::platform
