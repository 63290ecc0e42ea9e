/*
 * Runs whole folder sync jobs on real folders and checks the files, the returned RunRow and the
 * rows kept in jobs.db. RunFixture holds the two folders, the database and a sum of the bytes
 * reported as usage; a case changes the trees, calls run() and looks at both sides. The state
 * stored by one run decides what the next one sees as changed, so the order of runs within a case
 * matters. The mirror case also asks rsync and sqlite3, as outside judges, whether the result
 * holds.
 */
#include "desktop/foldersync/job_run.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/testing/manual_clock.hpp"
#include "tests/support/command.hpp"
#include "tests/support/folder_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::foldersync {
namespace {

namespace fs = std::filesystem;
namespace engine = ::kst::foldersync;

// tmp comes first because the paths and the database lie inside it, and being destroyed last it
// outlives the open connection. The usage sink holds this, so the fixture must stay where it was
// built.
struct RunFixture {
  test::TempDir tmp;
  fs::path src = tmp / "src";
  fs::path dst = tmp / "dst";
  sqlite::Connection db = open_jobs_db(tmp / "jobs.db").value();
  ManualClock clock{test::kTreeNowMs};
  // Adds up over the runs of one fixture and is not reset between them.
  std::uint64_t usage_bytes = 0;
  RunUsageSink usage = [this](std::uint64_t b) { usage_bytes += b; };

  RunFixture() {
    fs::create_directories(src);
    fs::create_directories(dst);
  }
  // Returns a copy that a case may alter. The job's name is "job", which the state lookups and the
  // run rows below rely on.
  JobSpec spec(engine::SyncMode mode) const {
    JobSpec s;
    s.config = test::tree_job(src, dst, mode);
    s.trigger = "manual";
    return s;
  }
  RunRow run(const JobSpec& s) { return run_folder_sync_job(db, s, clock, usage); }
};

// Lines of rsync's itemized dry run that stand for a content change (a file to send, create or delete).
std::vector<std::string> rsync_content_changes(const fs::path& src, const fs::path& dst) {
  // The trailing slashes make rsync compare what is in the two folders. With -a it goes by size
  // and modification time, so an empty result also means that the copies kept their times. The
  // archive is left out because the source has no such folder.
  const auto out =
      test::run_command("rsync -ani --dry-run --exclude=.sync_archive " + test::shell_quote(src.string() + "/") + " " +
                        test::shell_quote(dst.string() + "/"));
  // Without this check a failed rsync with no output would pass for "no difference". It is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(out.exit_code, 0);
  std::vector<std::string> changes;
  std::istringstream lines(out.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && (line[0] == '>' || line[0] == '<' || line[0] == 'c' || line[0] == '*'))
      changes.push_back(line);
  return changes;
}

TEST(FolderSyncJobRun, MirrorArchivesRenamesAndLeavesNoDifferenceForRsync) {
  ASSERT_TRUE(test::find_program("rsync") && test::find_program("sqlite3"))
      << "rsync and sqlite3 (scripts/packages.txt)";
  RunFixture f;
  JobSpec s = f.spec(engine::SyncMode::kMirror);
  s.config.archive_folder = ".sync_archive";
  test::tree_write(f.src / "docs/a.txt", "first");
  test::tree_write(f.src / "photos/big.jpg", test::tree_pattern(5000));
  test::tree_write(f.src / "top", "t");
  RunRow first = f.run(s);
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(first.applied, 3u);
  // 5 bytes of "first", 5000 of the pattern and 1 of "t".
  EXPECT_EQ(f.usage_bytes, 5006u);
  EXPECT_TRUE(rsync_content_changes(f.src, f.dst).empty());

  // The source loses docs/a.txt twice over two runs, and renames the big file.
  fs::remove(f.src / "docs/a.txt");
  fs::rename(f.src / "photos/big.jpg", f.src / "photos/renamed.jpg");
  RunRow second = f.run(s);
  EXPECT_EQ(second.error, "");
  EXPECT_EQ(second.renamed, 1u);
  // One file archived and one renamed: the rename counts in applied as well as in renamed.
  EXPECT_EQ(second.applied, 2u);
  // The file returns and is removed again, so the archive already holds docs/a.txt and the second
  // copy must take the name with .2 instead of replacing the first.
  test::tree_write(f.src / "docs/a.txt", "second");
  EXPECT_EQ(f.run(s).error, "");
  fs::remove(f.src / "docs/a.txt");
  EXPECT_EQ(f.run(s).error, "");
  EXPECT_EQ(test::read_file(f.dst / ".sync_archive/docs/a.txt"), "first");
  EXPECT_EQ(test::read_file(f.dst / ".sync_archive/docs/a.txt.2"), "second");
  EXPECT_EQ(test::read_file(f.dst / "photos/renamed.jpg"), test::tree_pattern(5000));
  EXPECT_TRUE(rsync_content_changes(f.src, f.dst).empty());

  const auto rows =
      test::run_command("sqlite3 " + test::shell_quote((f.tmp / "jobs.db").string()) + " 'select * from runs'");
  ASSERT_EQ(rows.exit_code, 0);
  EXPECT_EQ(rows.out.substr(0, rows.out.find('\n')), "1|job|" + std::to_string(test::kTreeNowMs) + "|3|0|0|0|");
  // Four runs, one row for each.
  EXPECT_EQ(std::count(rows.out.begin(), rows.out.end(), '\n'), 4);
}

TEST(FolderSyncJobRun, TwoWayKeepBothThenSettles) {
  RunFixture f;
  const JobSpec s = f.spec(engine::SyncMode::kTwoWay);
  test::tree_write(f.src / "a.txt", "base");
  // Takes the first conflict name, so the conflict below has to use a.txt.conflict.2 and leave
  // this file alone.
  test::tree_write(f.src / "a.txt.conflict", "an old conflict");
  test::tree_write(f.dst / "only-dst", "d");
  ASSERT_EQ(f.run(s).error, "");
  EXPECT_EQ(test::read_file(f.dst / "a.txt"), "base");
  EXPECT_EQ(test::read_file(f.src / "only-dst"), "d");

  // Both sides differ from the stored "base". The destination edit is 100 seconds newer, yet the
  // source keeps the name a.txt: the later time does not win, and the other text is kept beside it
  // on both sides.
  test::tree_write(f.src / "a.txt", "source edit", test::kTreeFileTimeS + 100);
  test::tree_write(f.dst / "a.txt", "destination edit", test::kTreeFileTimeS + 200);
  const RunRow conflict = f.run(s);
  ASSERT_EQ(conflict.error, "");
  // The conflict counts as one applied change, though both folders gain a file.
  EXPECT_EQ(conflict.applied, 1u);
  for (const fs::path& root : {f.src, f.dst}) {
    EXPECT_EQ(test::read_file(root / "a.txt"), "source edit");
    EXPECT_EQ(test::read_file(root / "a.txt.conflict.2"), "destination edit");
  }
  const RunRow quiet = f.run(s);  // the stored state now matches both sides
  EXPECT_EQ(quiet.error, "");
  EXPECT_EQ(quiet.applied + quiet.skipped, 0u);
  EXPECT_FALSE(foldersync_job_changed(f.db, s, f.clock));
}

TEST(FolderSyncJobRun, MoveEmptiesTheSourceAndResumesALargeCopy) {
  RunFixture f;
  const std::string big = test::tree_pattern(20 << 20, 5);
  test::tree_write(f.src / "big.bin", big);
  test::tree_write(f.src / "small", "s");
  // The destination already holds the start of the file: 12582912 bytes are 3 times 4 MiB. Of the
  // 20 MiB, 8388608 bytes remain to be copied, and usage counts those plus the 1 byte of "small",
  // not the resumed part.
  test::tree_interrupted_copy(f.dst / "big.bin", big, 3);
  const RunRow r = f.run(f.spec(engine::SyncMode::kMove));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.resumed_bytes, 12582912u);
  EXPECT_EQ(f.usage_bytes, 8388608u + 1u);
  EXPECT_TRUE(fs::is_empty(f.src));
  EXPECT_EQ(test::read_file(f.dst / "big.bin"), big);
}

TEST(FolderSyncJobRun, ALinkInTheSourceIsNeverFollowed) {
  RunFixture f;
  fs::create_directories(f.tmp / "outside");
  test::tree_write(f.tmp / "outside/secret", "private");
  fs::create_directory_symlink(f.tmp / "outside", f.src / "escape");
  fs::create_symlink(f.tmp / "outside/secret", f.src / "secret-link");
  test::tree_write(f.src / "ok", "o");
  for (auto mode : {engine::SyncMode::kMirror, engine::SyncMode::kTwoWay}) {
    EXPECT_EQ(f.run(f.spec(mode)).error, "");
    // symlink_status looks at the name itself. A plain exists() would follow a link and miss one
    // whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.dst / "escape")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.dst / "secret-link")));
    // Shows that the run did its work and did not just stop at the links.
    EXPECT_EQ(test::read_file(f.dst / "ok"), "o");
  }
}

TEST(FolderSyncJobRun, FailuresAreRecordedWithTheirContextAndKeepTheState) {
  RunFixture f;
  JobSpec s = f.spec(engine::SyncMode::kCopy);
  test::tree_write(f.src / "a", "a");
  ASSERT_EQ(f.run(s).error, "");
  const StateMap before = jobs_state_load(f.db, "job").value();

  // The state cannot be stored: the run fails and the earlier state stays whole.
  ASSERT_TRUE(f.db.exec("CREATE TRIGGER refuse_b BEFORE INSERT ON state WHEN NEW.rel = 'b' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                  .ok());
  test::tree_write(f.src / "b", "b");
  const RunRow stuck = f.run(s);
  // The error starts with the step that failed, followed by its cause.
  EXPECT_EQ(stuck.error.rfind("store folder sync state: ", 0), 0u) << stuck.error;
  EXPECT_EQ(stuck.applied, 0u);
  EXPECT_EQ(jobs_state_load(f.db, "job").value(), before);

  s.config.destination = f.tmp / "unplugged";
  const RunRow gone = f.run(s);
  EXPECT_EQ(gone.error.rfind("validate folder sync job: ", 0), 0u) << gone.error;
  // A job refused before any copying still gets its run row, equal to the one returned.
  EXPECT_EQ(job_runs_recent(f.db, 1)->front(), gone);
}

TEST(FolderSyncJobRun, ChangeTestOfOnChangeJobs) {
  RunFixture f;
  JobSpec s = f.spec(engine::SyncMode::kCopy);
  test::tree_write(f.src / "a", "a");
  EXPECT_TRUE(foldersync_job_changed(f.db, s, f.clock));  // nothing stored yet
  ASSERT_EQ(f.run(s).error, "");
  EXPECT_FALSE(foldersync_job_changed(f.db, s, f.clock));
  // Size and content stay the same; a new modification time alone counts as a change.
  test::tree_set_mtime_ns(f.src / "a", (test::kTreeFileTimeS + 5) * 1'000'000'000);
  EXPECT_TRUE(foldersync_job_changed(f.db, s, f.clock));
  s.config.source = f.tmp / "unplugged";
  // A source that is not there reads as unchanged, although the stored state still lists a file,
  // so an unplugged drive is not taken for a mass delete.
  EXPECT_FALSE(foldersync_job_changed(f.db, s, f.clock));
}

}  // namespace
}  // namespace kst::desktop::foldersync
