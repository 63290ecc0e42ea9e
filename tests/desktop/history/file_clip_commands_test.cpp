/*
 * Checks how a copied file selection is sorted into a band, how names and refusal texts are
 * formed, and how an approved selection reaches the sync loop. The first tests call pure functions
 * with made-up sizes, so no large file is needed. The fixture tests put a list into the shared
 * clipboard state, call the commands and look at what the fake loop recorded. Approval works from
 * two sets of sizes, those listed at copy time and those read from disk, and several tests make
 * the two differ.
 */
#include "desktop/history/file_clip_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/settings/app_config.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"

namespace kst::desktop::history {
namespace {

constexpr std::uint64_t kMiB = 1048576;

// Repeats one entry under a path that is never created here, so it suits only checks that stop
// before any file is read.
std::vector<clip::ClipboardFile> files_of(std::size_t n, std::uint64_t size, std::string name = "f.txt") {
  return std::vector<clip::ClipboardFile>(n, clip::ClipboardFile{"/x/" + name, name, size});
}

TEST(FileClipTotals, Bands) {
  struct Case {
    std::vector<clip::ClipboardFile> files;
    std::uint64_t max;
    FileBand band;
  };
  // Rows come in pairs around a limit: 257 files are too many even at 2570 bytes while 256 pass,
  // and one 30 MiB file needs approval under a 100 MiB maximum but is too large under a 20 MiB
  // one.
  const Case cases[] = {
      {{}, 100 * kMiB, FileBand::kAuto},
      {files_of(257, 10), 100 * kMiB, FileBand::kTooLarge},
      {files_of(256, 10), 100 * kMiB, FileBand::kAuto},
      {files_of(1, 30 * kMiB), 100 * kMiB, FileBand::kApproval},
      {files_of(1, 30 * kMiB), 20 * kMiB, FileBand::kTooLarge},
      {files_of(1, 300 * kMiB), UINT64_MAX, FileBand::kTooLarge},  // capped at 200 MiB
      {files_of(1, 10, "notes."), 100 * kMiB, FileBand::kUnsafeNames},
      {{{"/a", "a", UINT64_MAX}, {"/b", "b", 5}}, 100 * kMiB, FileBand::kTooLarge},  // total saturates
  };
  for (const auto& c : cases) EXPECT_EQ(file_clip_totals(c.files, c.max).band, c.band) << c.files.size();

  const auto t = file_clip_totals(files_of(1, 30 * kMiB, "a.txt"), 100 * kMiB);
  // For a.txt this is 16 + 64 + 30 + 60 = 170 bytes of overhead, so the hard limit is 104857600 -
  // 170 = 104857430.
  const std::uint64_t est = 16 + 64 + 6 * 5 + 6 * std::string("text/plain").size();
  EXPECT_EQ(t.hard_bytes, 100 * kMiB - est);
  // The automatic limit is 25 MiB here and stays whole, because the reduced hard limit is still
  // far above it.
  EXPECT_EQ(t.auto_bytes, 26214400u);
  EXPECT_EQ(file_clip_totals({}, 10).hard_bytes, 0u);  // the estimate outgrows the cap: floor 0
}

TEST(FileClipNames, PortableNames) {
  // Reserved device names are refused in either case and with an extension, as CON.txt and
  // com9.log show.
  for (std::string_view bad : {"", ".", "..", "a.", " a", "a ", "con", "CON.txt", "lpt1", "com9.log", "a\x01"})
    EXPECT_FALSE(clip_safe_file_name(bad).has_value()) << bad;
  // The reserved match covers the whole stem and a digit from 1 up: con1, comx and lpt0 pass.
  // UTF-8 letters and a leading dot are fine too.
  for (std::string_view good : {"a", "con1", "comx", "lpt0", "report.pdf", "\xc3\xa9t\xc3\xa9.txt", ".profile"})
    EXPECT_TRUE(clip_safe_file_name(good).has_value()) << good;
  // A path is reduced to its last component rather than refused.
  EXPECT_EQ(clip_safe_file_name("/dir/name.txt"), "name.txt");
}

TEST(FileClipMessages, SizesAndCounts) {
  // The file count decides the wording first; 10 bytes would fit within 100.
  EXPECT_EQ(file_clip_too_large_message(257, 10, 100),
            "257 files is more than the 256 files one clip can carry. Use File Send instead.");
  // The limit is rounded up, so one byte over 1 MiB reads as 2 MB, while a selection below 1 MiB
  // is given in exact bytes.
  EXPECT_EQ(file_clip_too_large_message(1, 1048575, 1048577),
            "This selection is 1048575 bytes, over the 2 MB a clip can carry at your current max clip size. Raise "
            "\"Max clip size\" in Settings, or use File Send.");
  EXPECT_TRUE(file_clip_unportable_names_message(1).starts_with("1 copied file has a name other devices"));
  EXPECT_TRUE(file_clip_unportable_names_message(3).starts_with("3 copied files have names other devices"));
  EXPECT_TRUE(file_clip_unportable_names_message(3).ends_with("Rename and copy again to sync this selection."));
}

class FileClipCommandsTest : public test_support::HistoryRuntimeFixture {
 protected:
  // The returned entry states the size really written; a test that needs a stale listing changes
  // the size afterwards.
  clip::ClipboardFile write(const std::string& name, std::size_t size) {
    const auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'z');
    return {p.string(), name, size};
  }
  void select(std::vector<clip::ClipboardFile> f) { *shared.clipboard_files.lock() = std::move(f); }
  // Runs the approval itself, so an empty answer also means a request has been posted to the loop.
  std::string refusal() {
    auto r = approve_file_clip(rt);
    return r.ok() ? "" : r.error().message;
  }
};

TEST_F(FileClipCommandsTest, BandAndListOfTheSelection) {
  EXPECT_TRUE(get_clipboard_files(rt).value().empty());
  const auto empty = file_clip_band(rt).value();
  EXPECT_EQ(empty.band, FileBand::kAuto);
  EXPECT_EQ(empty.count, 0u);
  select({write("a.txt", 3), write("bad.", 1)});
  EXPECT_EQ(get_clipboard_files(rt).value().size(), 2u);
  const auto b = file_clip_band(rt).value();
  EXPECT_EQ(b.band, FileBand::kUnsafeNames);
  EXPECT_EQ(b.count, 2u);
  // The count covers the whole selection, but the message counts only the names that fail, here
  // bad. alone.
  EXPECT_EQ(b.message, file_clip_unportable_names_message(1));
}

TEST_F(FileClipCommandsTest, ApproveChecksInOrderThenSendsWhatItRead) {
  EXPECT_EQ(refusal(), "No files on the clipboard to send.");
  select({write("a.txt", 3)});
  // Both switches are set together so that the next refusal shows which is checked first: the
  // pause wins, and text-only mode surfaces only after it is lifted.
  ASSERT_TRUE(settings.store->change([](settings::AppConfig& c) { c.paused = c.text_only = true; }).ok());
  EXPECT_EQ(refusal(), "Sync is paused. Resume it to send this clip.");
  ASSERT_TRUE(settings.store->change([](settings::AppConfig& c) { c.paused = false; }).ok());
  auto r = approve_file_clip(rt);
  EXPECT_EQ(r.error().message, "Text-only mode is on, so file clips are not synced.");
  EXPECT_EQ(r.error().context, "send_clipboard_files");
  EXPECT_EQ(r.error().kind, ErrorKind::kValidation);
  ASSERT_TRUE(settings.store->change([](settings::AppConfig& c) { c.text_only = false; }).ok());
  // These paths have no files behind them, yet the answer names the count, so the listing is
  // judged before anything is read.
  select(files_of(257, 1));
  EXPECT_EQ(refusal(), "257 files is more than the 256 files one clip can carry. Use File Send instead.");

  // A file gone since the copy is left out; the rest goes as one selection.
  select({write("a.txt", 3), {(dir.path() / "gone.bin").string(), "gone.bin", 9}, write("b.png", 4)});
  EXPECT_EQ(refusal(), "");
  // Exactly one request after all the calls above proves that the refused ones posted nothing.
  ASSERT_EQ(loop->requests.size(), 1u);
  const auto& sent = std::get<ApprovedFileSelectionRequest>(loop->requests[0]).files;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "a.txt");
  EXPECT_EQ(sent[0].mime, "text/plain");
  EXPECT_EQ(sent[1].mime, "image/png");
  EXPECT_EQ(sent[1].bytes, Bytes(4, 'z'));

  select({{(dir.path() / "gone.bin").string(), "gone.bin", 9}});
  EXPECT_EQ(refusal(), "The selected files are no longer available.");

  // The files grew after the copy: the real sizes are checked again.
  ASSERT_TRUE(settings.store->change([](settings::AppConfig& c) { c.max_clip_bytes = 1000; }).ok());
  auto grown = write("big.txt", 5000);
  // The listed 10 bytes pass the first check against the limit of 1000; only the 5000 bytes found
  // on disk exceed it.
  grown.size = 10;
  select({grown});
  EXPECT_TRUE(refusal().starts_with("This selection is 5000 bytes, over the "));
}

TEST_F(FileClipCommandsTest, FilesStateAnswersSavedPathsOnly) {
  const auto kept = write("kept.bin", 1);
  HistoryEntry a, b, c;
  a.id = 1, a.saved_path = kept.path;
  b.id = 2, b.saved_path = (dir.path() / "deleted.bin").string();
  c.id = 3;
  *shared.recent.lock() = {a, b, c};
  EXPECT_TRUE(clip_files_state(rt, {}).value().empty());
  // Id 3 was never saved and id 4 is unknown, so both are left out instead of answering false; the
  // repeated 1 folds into one key. False is kept for a saved path whose file has gone.
  const auto s = clip_files_state(rt, {1, 2, 3, 4, 1}).value();
  EXPECT_EQ(s, (std::map<std::string, bool>{{"1", true}, {"2", false}}));
}

}  // namespace
}  // namespace kst::desktop::history
