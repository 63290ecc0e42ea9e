/*
 * Runs the folder sync commands by name with JSON arguments and checks the reply text.
 * TableFixture ties a scheduler on a manual clock to the registry built from it, and the data
 * folder it is given, or the lack of one, decides what the commands can reach. Saving, listing,
 * deleting and reading runs are called on a scheduler that was not started, since they need just
 * the data folder; running a job needs start() first. One case writes a run row through its own
 * connection to jobs.db, which the commands then read back.
 */
#include "desktop/foldersync/foldersync_command_table.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/foldersync/jobs_scheduler.hpp"
#include "tests/support/folder_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::foldersync {
namespace {

namespace fs = std::filesystem;
using commands::CommandReply;

// Members are built in declaration order: clock before the scheduler that takes it, scheduler
// before the registry entries made from it, and problems before the callback that appends to it.
// The callback holds this, so a fixture must not be copied or moved.
struct TableFixture {
  explicit TableFixture(std::optional<fs::path> data_dir) : scheduler(std::move(data_dir), clock, {}) {}
  // args must be valid JSON, as value() is taken unchecked. An unknown name gives a kText reply,
  // so a misspelled command shows up as a mismatch.
  CommandReply call(const std::string& name, std::string_view args) {
    commands::CommandCall c{name, json::parse(args).value(), "main"};
    const commands::CommandEntry* e = registry.find(name);
    if (!e) return {CommandReply::Kind::kText, "not found"};
    return registry.run(*e, c);
  }
  ManualClock clock{test::kTreeNowMs};
  FolderSyncScheduler scheduler;
  std::vector<std::string> problems;
  commands::CommandRegistry registry =
      commands::CommandRegistry::build(foldersync_command_entries(scheduler), [this](std::string_view ctx,
                                                                                     std::string_view t) {
        problems.push_back(std::string(ctx) + "|" + std::string(t));
      }).value();
};

// Paths go in unescaped, so they must hold no quote or backslash.
std::string spec_json(const fs::path& src, const fs::path& dst, const std::string& name = "Backup") {
  return R"({"spec":{"config":{"name":")" + name + R"(","enabled":true,"source":")" + src.string() +
         R"(","destination":")" + dst.string() +
         R"(","mode":"mirror","exclude":["*.tmp"],"stable_seconds":10,"allow_deletes":false,)"
         R"("archive_folder":".sync_archive"},"trigger":"manual"}})";
}

TEST(FolderSyncCommandTable, SaveListDeleteAndRecentRuns) {
  test::TempDir tmp;
  fs::create_directories(tmp / "src/inner");
  fs::create_directories(tmp / "dst");
  TableFixture f(tmp / "data");
  EXPECT_EQ(f.call("sync_runs_recent", "{}").json, "[]");
  EXPECT_EQ(f.call("sync_jobs_list", "{}").json, "[]");

  // The destination exists inside the source, so the overlap is what gets refused, and the empty
  // list after it shows that nothing was saved.
  const CommandReply overlap = f.call("sync_job_upsert", spec_json(tmp / "src", tmp / "src/inner"));
  ASSERT_EQ(overlap.kind, CommandReply::Kind::kError) << overlap.json;
  EXPECT_NE(overlap.json.find(R"("context":"sync_job_upsert")"), std::string::npos) << overlap.json;
  EXPECT_NE(overlap.json.find("folder sync source and destination must not overlap"), std::string::npos);
  EXPECT_EQ(f.call("sync_jobs_list", "{}").json, "[]");

  ASSERT_EQ(f.call("sync_job_upsert", spec_json(tmp / "src", tmp / "dst")).json, "null");
  const CommandReply listed = f.call("sync_jobs_list", "{}");
  EXPECT_EQ(listed.json.rfind(R"([{"config":{"name":"Backup","enabled":true,)", 0), 0u) << listed.json;
  // spec_json names neither conflicts nor custom_minutes; a saved job lists them with their
  // defaults.
  EXPECT_NE(listed.json.find(R"("conflicts":"keep_both"},"trigger":"manual","custom_minutes":0})"), std::string::npos)
      << listed.json;

  // A run recorded for the job stays after the job is deleted.
  {
    auto db = open_jobs_db(tmp / "data/jobs.db").value();
    // The distinct numbers 7, 1, 2, 3, 4 would reveal two swapped columns in the JSON below.
    ASSERT_TRUE(job_run_insert(db, RunRow{"Backup", 7, 1, 2, 3, 4, ""}).ok());
  }
  EXPECT_EQ(f.call("sync_job_delete", R"({"name":"Backup"})").json, "null");
  // Deleting a name that is already gone succeeds too.
  EXPECT_EQ(f.call("sync_job_delete", R"({"name":"Backup"})").json, "null");
  EXPECT_EQ(f.call("sync_jobs_list", "{}").json, "[]");
  EXPECT_EQ(f.call("sync_runs_recent", "{}").json,
            R"([{"job":"Backup","started_ms":7,"applied":1,"skipped":2,"renamed":3,"resumed_bytes":4,"error":""}])");

  const CommandReply bad = f.call("sync_job_upsert", R"({"spec":{"config":{}}})");
  EXPECT_EQ(bad.kind, CommandReply::Kind::kText);
  EXPECT_EQ(f.problems.size(), 1u);  // only the refused save was a command error
}

TEST(FolderSyncCommandTable, RunNeedsTheSchedulerAndEveryOtherNeedsADataFolder) {
  TableFixture f(std::nullopt);
  // Both the data folder and a started scheduler are absent here, and the reply names the
  // scheduler.
  const CommandReply early = f.call("sync_job_run", R"({"name":"x"})");
  EXPECT_EQ(early.json, R"({"context":"command","detail":"scheduler not running","kind":"internal",)"
                        R"("message":"scheduler not running","pairing":null,"retryable":false})");
  for (const char* name : {"sync_jobs_list", "sync_runs_recent"}) {
    const CommandReply r = f.call(name, "{}");
    EXPECT_NE(r.json.find(R"("message":"no data dir")"), std::string::npos) << name << " " << r.json;
  }

  test::TempDir tmp;
  TableFixture running(tmp.path());
  ASSERT_TRUE(running.scheduler.start().ok());
  const CommandReply missing = running.call("sync_job_run", R"({"name":"no such job"})");
  EXPECT_NE(missing.json.find(R"("message":"no folder sync job is named \"no such job\"")"), std::string::npos)
      << missing.json;
  // A run asked for under an unknown name leaves no run row.
  EXPECT_EQ(running.call("sync_runs_recent", "{}").json, "[]");
  running.scheduler.stop();
}

}  // namespace
}  // namespace kst::desktop::foldersync
