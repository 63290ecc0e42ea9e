/*
 * Runs the dialog-backed commands against scripted dialogs and fakes, then checks both the reply
 * and what was left behind. A test queues its dialog answers before the call, because the command
 * takes the next queued answer when it opens a dialog. The command then runs directly on `f.rt` or
 * by name through `f.call`. Afterwards the test reads the settings store, the disk, the log, the
 * history marks and the recorded dialog requests. A cancelled dialog, a refused request and a
 * failed write are kept apart throughout, since each gives a different reply and must leave
 * different traces.
 */
#include "desktop/general/dialog_commands.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "core/json/write.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/platform_error.hpp"
#include "tests/desktop/general/general_fixture.hpp"

namespace kst::desktop::general {
namespace {

namespace fs = std::filesystem;
using platform::DialogEntry;
using Opened = platform::ScriptedDialogs::Opened;
using test_support::GeneralFixture;

// Uses EXPECT throughout, so one wrong field does not hide the others and the calling test carries
// on.
void expect_cmd_error(const commands::CmdError& e, ErrorKind kind, std::string_view context, std::string_view message) {
  EXPECT_EQ(e.kind, kind);
  EXPECT_EQ(e.context, context);
  EXPECT_EQ(e.message, message);
}

// Both commands turn a dialog entry into a path by the same rules, so the seven answers run
// through each of them, 14 combinations in all.
TEST(DialogCommands, FolderPickersAnswerThePathOrNullAndRefuseRemotePlaces) {
  struct Case {
    const char* name;
    Result<std::optional<DialogEntry>> answer;
    std::optional<std::string> want;  // the answered path
    const char* error;                // the error's message start, or nullptr
  };
  // An error from the dialog itself keeps its message, but the reply carries the command's own
  // name as context.
  const auto unavailable = platform::platform_error(platform::PlatformFault::kUnavailable, "No display.");
  const Case kCases[] = {
      {"cancelled", std::optional<DialogEntry>{}, std::nullopt, nullptr},
      {"local path", std::optional(DialogEntry::local("/home/u/Sync")), "/home/u/Sync", nullptr},
      {"file URL, localhost", std::optional(DialogEntry::of_url("file://localhost/home/u/My%20Sync")),
       "/home/u/My Sync", nullptr},
      {"file URL, empty host", std::optional(DialogEntry::of_url("file:///srv/a")), "/srv/a", nullptr},
      {"remote share", std::optional(DialogEntry::of_url("smb://nas/share")), std::nullopt,
       "The dialog answered a place that is not a local path: smb://nas/share"},
      {"file URL, other host", std::optional(DialogEntry::of_url("file://nas/share")), std::nullopt,
       "The dialog answered a place that is not a local path"},
      {"dialog failed", unavailable, std::nullopt, "No display."},
  };
  for (const Case& c : kCases) {
    for (const bool save_dir : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (save_dir ? " / set_save_dir" : " / pick_folder_path"));
      // A fresh fixture for each combination keeps a folder stored by one from satisfying the
      // checks of the next.
      GeneralFixture f;
      f.dialogs.answer_folder(c.answer);
      auto r = save_dir ? set_save_dir(f.rt) : pick_folder_path(f.rt, {"Choose a folder", std::nullopt});
      if (c.error) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, ErrorKind::kInternal);
        EXPECT_EQ(r.error().context, save_dir ? "set_save_dir" : "pick_folder_path");
        // Only the start is compared, because the last remote case lists the message without the
        // place that may follow it.
        EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
        // A refused answer must not reach the settings, whichever command asked.
        EXPECT_FALSE(f.s.store->copy().save_dir);
        continue;
      }
      // Cancelling is a success with an empty answer, not an error.
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r.value(), c.want);
      if (save_dir) {
        // After a cancel the expected folder is empty on disk and in the live copy alike, because
        // the fixture starts without one.
        const auto stored = c.want ? std::optional<fs::path>(*c.want) : std::nullopt;
        EXPECT_EQ(f.s.on_disk().save_dir, stored);
        EXPECT_EQ(*f.s.live.save_dir.lock(), stored);  // the engine's copy follows the save
        // The log line belongs to a real choice, so a cancelled dialog must not produce it.
        EXPECT_EQ(f.s.log->contains("download folder selected"), c.want.has_value());
      }
    }
  }
}

TEST(DialogCommands, TheSaveFolderChooserIsTitledAndOpensInTheSaveFolder) {
  GeneralFixture f;
  ASSERT_TRUE(f.s.store->change([](settings::AppConfig& c) { c.save_dir = "/home/u/Incoming"; }).ok());
  // Cancelling is enough here: the request is recorded whatever the answer, and the title and
  // start folder are all this test reads.
  f.dialogs.answer_folder(std::optional<DialogEntry>{});
  ASSERT_TRUE(set_save_dir(f.rt).ok());
  ASSERT_EQ(f.dialogs.folder_requests().size(), 1u);
  EXPECT_EQ(f.dialogs.folder_requests()[0].title, "Choose where received files are saved");
  EXPECT_EQ(f.dialogs.folder_requests()[0].start_folder, fs::path("/home/u/Incoming"));
}

// Pins down the order inside `set_save_dir`: the store's in-memory config changes first, and a
// failed save does not roll it back. The live copy and the log line come only after a successful
// save, so neither shows the new folder.
TEST(DialogCommands, SetSaveDirThatCannotBeSavedKeepsTheFolderInMemoryOnly) {
  GeneralFixture f;
  f.s.break_saves();
  f.dialogs.answer_folder(std::optional(DialogEntry::local("/home/u/Incoming")));
  auto r = set_save_dir(f.rt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().context, "set_save_dir");
  EXPECT_EQ(f.s.store->copy().save_dir, fs::path("/home/u/Incoming"));
  EXPECT_FALSE(*f.s.live.save_dir.lock());
  EXPECT_FALSE(f.s.log->contains("download folder selected"));
}

TEST(DialogCommands, FilePickerAnswersEveryPathInOrderOrNothingAtAll) {
  GeneralFixture f;
  f.dialogs.answer_files(std::optional<std::vector<DialogEntry>>{});
  // The order is the dialog's own, so "/b/2.txt" stays ahead of "/a/1.txt". The byte FF is not
  // valid UTF-8 and comes back as the replacement character U+FFFD, the bytes EF BF BD.
  f.dialogs.answer_files(std::optional(std::vector{
      DialogEntry::local("/b/2.txt"), DialogEntry::of_url("file:///a/1.txt"), DialogEntry::local("/c/3 \xFF.txt")}));
  f.dialogs.answer_files(std::optional(std::vector{DialogEntry::local("/a"), DialogEntry::of_url("sftp://h/x")}));

  auto cancelled = pick_files_for_send(f.rt);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled.value().empty());

  auto three = pick_files_for_send(f.rt);
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three.value(), (std::vector<std::string>{"/b/2.txt", "/a/1.txt", "/c/3 \xEF\xBF\xBD.txt"}));

  // One remote entry fails the whole pick. The usable "/a" is not returned, so a caller never gets
  // a shortened list that looks complete.
  auto partial = pick_files_for_send(f.rt);
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(partial.error().context, "pick_files_for_send");

  // Through the table the cancelled answer is the empty list, not null.
  f.dialogs.answer_files(std::optional<std::vector<DialogEntry>>{});
  EXPECT_EQ(f.call("pick_files_for_send", "{}").json, "[]");
}

TEST(DialogCommands, SaveClipFileWritesTheClipsFileWhereTheUserChose) {
  GeneralFixture f;
  f.history.add_file_clip(7, "clip-7", "notes.txt", "hello file");
  const fs::path target = f.s.tmp / "chosen.txt";
  // The target starts out longer than the clip, so a write that did not shorten the file would
  // leave a tail of the old text.
  test::write_file(target, "an older, longer file that is replaced");

  // Without a save folder the Downloads folder is offered first; with one, that folder.
  f.dialogs.answer_save(std::optional(DialogEntry::local(target)));
  ASSERT_TRUE(save_clip_file(f.rt, 7).ok());
  EXPECT_EQ(test::read_file(target), "hello file");
  ASSERT_EQ(f.history.marks.size(), 1u);
  EXPECT_EQ(f.history.marks[0], std::make_pair(std::uint64_t{7}, target));
  // The size logged is that of the file's contents: "hello file" is 10 bytes, without the name and
  // type stored around it in the clip.
  EXPECT_TRUE(f.s.log->contains("saved file clip (10 bytes)"));

  ASSERT_TRUE(f.s.store->change([](settings::AppConfig& c) { c.save_dir = "/home/u/Saved"; }));
  f.dialogs.answer_save(std::optional<DialogEntry>{});
  ASSERT_TRUE(save_clip_file(f.rt, 7).ok());
  EXPECT_EQ(f.history.marks.size(), 1u);  // cancelled: nothing recorded

  // Cancelled dialogs are recorded too, so both calls appear here in the order they were made.
  const auto asked = f.dialogs.save_requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].default_name, "notes.txt");
  EXPECT_EQ(asked[0].start_folder, f.s.tmp / "dl");
  EXPECT_EQ(asked[1].start_folder, fs::path("/home/u/Saved"));
}

// Accepting a received file clip saves it in the download folder (no save folder set), never over
// a file already there, records where, and notes it for the window; what cannot be saved says so.
TEST(DialogCommands, AcceptClipFileSavesInTheDownloadFolderAndNotesIt) {
  GeneralFixture f;
  // The fixture builds its runtime without naming an arrivals queue, so it is attached here for
  // the accept to have somewhere to note the file.
  f.rt.arrivals = &f.arrivals;
  f.history.add_file_clip(7, "clip-7", "notes.txt", "hello file");
  std::filesystem::create_directories(f.s.tmp / "dl");
  const commands::CommandReply first = f.call("accept_clip_file", R"({"id":7})");
  ASSERT_EQ(first.kind, commands::CommandReply::Kind::kResult) << first.json;
  const fs::path saved = f.s.tmp / "dl" / "notes.txt";
  // The expected reply is built with the JSON writer so that the temporary path is escaped the
  // same way on both sides.
  EXPECT_EQ(first.json, json::write(json::Value(saved.string())));
  EXPECT_EQ(test::read_file(saved), "hello file");
  ASSERT_EQ(f.history.marks.size(), 1u);
  EXPECT_EQ(f.history.marks[0], std::make_pair(std::uint64_t{7}, saved));
  EXPECT_TRUE(f.s.log->contains("accepted received file"));
  const auto noted = arrivals_take(f.arrivals);
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0], (ArrivedFile{"notes.txt", saved.string()}));

  // A second accept finds "notes.txt" taken and must answer another path, leaving the first file
  // untouched.
  auto again = accept_clip_file(f.rt, 7);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_NE(again.value(), saved.string());
  EXPECT_EQ(test::read_file(saved), "hello file");

  EXPECT_EQ(accept_clip_file(f.rt, 9).error().message, "No such history item.");
  // Id 4 is listed but has no stored clip, so the lookup by id succeeds and the load fails. That
  // gives a different message from the unlisted id 9.
  f.history.recent[4] = "clip-gone";
  EXPECT_EQ(accept_clip_file(f.rt, 4).error().message, "This clip's contents are no longer available on this device.");
}

// Four ways to be refused: a text clip (2), a set of two files (3), a listed clip whose contents
// are gone (4) and an id that is not listed (9). The checks come before the dialog, so the user is
// not asked for a place to save something that cannot be saved.
TEST(DialogCommands, SaveClipFileRefusesBeforeOpeningAnyDialog) {
  GeneralFixture f;
  f.history.recent[2] = "clip-text";
  f.history.clips["clip-text"] = {Bytes{'h', 'i'}, "text/plain"};
  f.history.recent[3] = "clip-set";
  f.history.clips["clip-set"] = {
      format::files_payload_encode({{"a", "text/plain", Bytes{'1'}}, {"b", "text/plain", {}}}),
      std::string(format::kMimeFilesClip)};
  f.history.recent[4] = "clip-gone";
  f.history.clips.erase("clip-gone");

  // Only the recent list counts, even for a clip the history still holds.
  f.history.clips["clip-9"] = f.history.clips["clip-text"];
  auto missing = save_clip_file(f.rt, 9);
  ASSERT_FALSE(missing.ok());
  expect_cmd_error(missing.error(), ErrorKind::kInternal, "command", "No such history item.");

  auto gone = save_clip_file(f.rt, 4);
  ASSERT_FALSE(gone.ok());
  expect_cmd_error(gone.error(), ErrorKind::kInternal, "command",
                   "This clip's contents are no longer available on this device.");

  // Neither plain text nor a set of files is a single file. These refusals carry the command's
  // name as context, while the two lookup failures above carry "command".
  for (std::uint64_t not_one_file : {2u, 3u}) {
    auto r = save_clip_file(f.rt, not_one_file);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().context, "save_clip_file");
  }
  EXPECT_TRUE(f.dialogs.opened().empty());
}

TEST(DialogCommands, SaveClipFileOffersACleanedNameAndReportsAFailedWrite) {
  // Everything up to the last slash or backslash is dropped, then control characters:
  // "C:\Users\x\bad", a line break and "name.txt" give "badname.txt". Names with nothing usable
  // left, such as ".." or an empty one, become "file", and 300 characters are cut to 255.
  EXPECT_EQ(clip_file_default_name("report.pdf"), "report.pdf");
  EXPECT_EQ(clip_file_default_name("../../etc/passwd"), "passwd");
  EXPECT_EQ(clip_file_default_name("C:\\Users\\x\\bad\nname.txt"), "badname.txt");
  EXPECT_EQ(clip_file_default_name(".."), "file");
  EXPECT_EQ(clip_file_default_name(""), "file");
  EXPECT_EQ(clip_file_default_name(std::string(300, 'a')).size(), 255u);

  GeneralFixture f;
  f.history.add_file_clip(5, "clip-5", "dir/../x.bin", "data");
  // The parent folder does not exist, so the write fails after the dialog was answered. The
  // offered name can still be checked, and no mark may be recorded for a file that was not
  // written.
  f.dialogs.answer_save(std::optional(DialogEntry::local(f.s.tmp / "no-such-folder" / "x.bin")));
  auto r = save_clip_file(f.rt, 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::kStorage);
  EXPECT_EQ(r.error().context, "save_clip_file");
  EXPECT_TRUE(f.history.marks.empty());
  EXPECT_EQ(f.dialogs.save_requests().at(0).default_name, "x.bin");
}

TEST(DialogCommands, AFailedWriteLeavesTheChosenFileAsItWas) {
  GeneralFixture f;
  // The contents are 10 bytes, so the 4-byte limit set below is passed in the middle of the write.
  f.history.add_file_clip(5, "clip-5", "x.bin", "ten bytes!");
  const fs::path target = f.s.tmp / "keep.bin";
  test::write_file(target, "old");
  f.dialogs.answer_save(std::optional(DialogEntry::local(target)));
  // Files may not grow past 4 bytes while the command runs: the write fails part-way (EFBIG).
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process. Ignoring it makes the oversized write return an error
  // that the command can report.
  auto* const previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays as it was, which lets an unprivileged
  // process raise the soft one again afterwards.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = save_clip_file(f.rt, 5);
  // The limit covers the whole process, so it is lifted before the result is checked; an ASSERT
  // that fails below would otherwise return with it still in force.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::kStorage);
  EXPECT_EQ(r.error().context, "save_clip_file");
  // The old text survives whole, neither emptied nor overwritten with the first 4 bytes.
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_TRUE(f.history.marks.empty());
}

TEST(DialogCommands, SaveSupportReportWritesExactlyTheReportGatheredBeforeTheDialog) {
  GeneralFixture f;
  const fs::path target = f.s.tmp / "report.txt";
  // Swaps the text the moment a dialog opens. A command that read the report only after the user
  // answered would write this text, and the comparison below would fail.
  f.dialogs.on_open = [&](Opened) { f.report.text = "changed while the dialog was open"; };
  f.dialogs.answer_save(std::optional<DialogEntry>{});
  f.dialogs.answer_save(std::optional(DialogEntry::local(target)));

  auto cancelled = save_support_report(f.rt);
  ASSERT_TRUE(cancelled.ok());
  // Cancelling answers false rather than an error, which lets the caller tell it from a saved
  // report.
  EXPECT_FALSE(cancelled.value());
  EXPECT_FALSE(fs::exists(target));

  // The hook already replaced the text during the cancelled call, so it is set again before the
  // second one.
  f.report.text = "Kestralon anonymous support report\nsync method: folder\n";
  auto saved = save_support_report(f.rt);
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved.value());
  EXPECT_EQ(test::read_file(target), "Kestralon anonymous support report\nsync method: folder\n");
  const auto asked = f.dialogs.save_requests();
  EXPECT_EQ(asked.at(1).default_name, "Kestralon-support-report.txt");
  EXPECT_FALSE(asked.at(1).start_folder);
}

TEST(DialogCommands, ClearRemoteHistoryAsksWithTheTextOfTheSettingItActsOn) {
  struct Case {
    bool everywhere;
    const char* title;
    const char* message;
    std::size_t request_index;
  };
  // Each request is identified by its position in the variant, taken from a sample value, so the
  // table stays right if the alternatives are reordered.
  const Case kCases[] = {
      {true, "Delete all clips everywhere?",
       "Delete all synced clips from every Kestralon device?\n\nThis removes text, images, and file clips on all "
       "your devices.\n\nPinned clips are also deleted. This cannot be undone.",
       settings::SyncLoopRequest(settings::ClearRemoteHistoryRequest{}).index()},
      {false, "Delete all clips on this device?",
       "Delete all clips stored on this device?\n\nThis removes text, images, and file clips on this device only. "
       "Your other devices keep their copies.\n\nPinned clips are also deleted. This cannot be undone.",
       settings::SyncLoopRequest(settings::ClearLocalHistoryRequest{}).index()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title);
    GeneralFixture f;
    ASSERT_TRUE(f.s.store->change([&](settings::AppConfig& cfg) { cfg.delete_everywhere = c.everywhere; }));
    // Starts the list empty, so the counts below cover only what the command itself sends.
    f.s.engine->requests.clear();
    // The setting flips while the box is open: the request still matches what was confirmed.
    f.dialogs.on_open = [&](Opened) {
      (void)f.s.store->change([&](settings::AppConfig& cfg) { cfg.delete_everywhere = !c.everywhere; });
    };
    f.dialogs.answer_confirm(false);
    f.dialogs.answer_confirm(true);

    // Declining is an error here, unlike cancelling a file dialog, and nothing may reach the
    // engine.
    auto refused = clear_remote_history(f.rt);
    ASSERT_FALSE(refused.ok());
    expect_cmd_error(refused.error(), ErrorKind::kInternal, "command", "Delete cancelled.");
    EXPECT_TRUE(f.s.engine->requests.empty());

    // The hook flipped the setting during the declined call, so it is put back before the
    // confirmed one.
    ASSERT_TRUE(f.s.store->change([&](settings::AppConfig& cfg) { cfg.delete_everywhere = c.everywhere; }));
    ASSERT_TRUE(clear_remote_history(f.rt).ok());
    ASSERT_EQ(f.s.engine->requests.size(), 1u);
    EXPECT_EQ(f.s.engine->requests[0].index(), c.request_index);
    const auto asked = f.dialogs.confirm_requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].title, c.title);
    EXPECT_EQ(asked[1].message, c.message);
    EXPECT_EQ(asked[1].accept_label, "Delete all");
  }

  // No running engine: confirmed, answered null, nothing to delete.
  GeneralFixture f;
  // Empties the slot the runtime points to, which is how the command sees that no engine is
  // running.
  f.s.engine_slot.lock()->reset();
  f.dialogs.answer_confirm(true);
  EXPECT_EQ(f.call("clear_remote_history", "{}").json, "null");
}

}  // namespace
}  // namespace kst::desktop::general
