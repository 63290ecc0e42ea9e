/*
 * Checks how jobs.db keeps job specs, file states and run history, on real SQLite files in a
 * temporary folder. The cases write through the jobs functions and read back through them, and use
 * plain SQL where they need something those functions would not write: old tables, damaged rows,
 * or a trigger that makes an insert fail. Specs and states belong to a job and go when it is
 * deleted, while runs stay.
 */
#include "desktop/foldersync/jobs_db.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kst::desktop::foldersync {
namespace {

namespace engine = ::kst::foldersync;

// The two paths are just text to store; no job is run here.
JobSpec spec_named(const std::string& name, const std::string& trigger = "manual") {
  JobSpec s;
  s.config.name = name;
  s.config.source = "/a";
  s.config.destination = "/b";
  s.trigger = trigger;
  return s;
}

std::vector<std::string> names_of(const std::vector<JobSpec>& specs) {
  std::vector<std::string> out;
  for (const JobSpec& s : specs) out.push_back(s.config.name);
  return out;
}

// The old state table has no hash column, and the old runs table has neither renamed nor
// resumed_bytes. The inner block closes the old connection before the upgrade opens the file.
TEST(JobsDb, UpgradesOldTablesAndReopensUnchanged) {
  test::TempDir tmp;
  const auto path = tmp / "deep" / "jobs.db";
  {
    // SQLite creates a missing file but not a missing folder.
    std::filesystem::create_directories(path.parent_path());
    auto old = sqlite::Connection::open(path);
    ASSERT_TRUE(old.ok());
    ASSERT_TRUE(old->exec("CREATE TABLE state (job TEXT NOT NULL, rel TEXT NOT NULL, size INTEGER NOT NULL,"
                          " mtime_ms INTEGER NOT NULL, PRIMARY KEY (job, rel));"
                          "CREATE TABLE runs (id INTEGER PRIMARY KEY AUTOINCREMENT, job TEXT NOT NULL,"
                          " started_ms INTEGER NOT NULL, applied INTEGER NOT NULL, skipped INTEGER NOT NULL,"
                          " error TEXT NOT NULL DEFAULT '');"
                          "INSERT INTO state VALUES ('j', 'a.txt', 3, 7);"
                          "INSERT INTO runs (job, started_ms, applied, skipped) VALUES ('j', 5, 1, 2);")
                    .ok());
  }
  // The first pass upgrades the tables; the second meets them already upgraded and must neither
  // fail nor alter the rows.
  for (int open = 0; open < 2; ++open) {
    auto db = open_jobs_db(path);
    ASSERT_TRUE(db.ok()) << db.error().message();
    auto state = jobs_state_load(*db, "j");
    ASSERT_TRUE(state.ok());
    // An old row has no hash to offer, so it loads as nullopt, and the new run counters load as 0.
    EXPECT_EQ(*state, (StateMap{{"a.txt", engine::StateEntry{3, 7, std::nullopt}}}));
    auto runs = job_runs_recent(*db, 50);
    ASSERT_TRUE(runs.ok()) << runs.error().message();
    EXPECT_EQ(*runs, (std::vector<RunRow>{RunRow{"j", 5, 1, 2, 0, 0, ""}}));
  }
  EXPECT_FALSE(jobs_db_open_default(std::nullopt).ok());
  EXPECT_EQ(jobs_db_open_default(std::nullopt).error().message(), "no data dir");
}

TEST(JobsDb, SpecsInByteOrderReplacedByNameKeepingStateAndRuns) {
  test::TempDir tmp;
  auto db = open_jobs_db(tmp / "jobs.db").value();
  for (const char* n : {"b", "a", "B"}) ASSERT_TRUE(jobs_upsert_spec(db, spec_named(n)).ok());
  ASSERT_TRUE(jobs_state_replace(db, "a", {{"x", engine::StateEntry{1, 2, std::nullopt}}}).ok());
  ASSERT_TRUE(job_run_insert(db, RunRow{"a", 1, 0, 0, 0, 0, ""}).ok());
  // Saving under an existing name must replace the spec alone: the state row and the run stored
  // for "a" have to survive it.
  ASSERT_TRUE(jobs_upsert_spec(db, spec_named("a", "hourly")).ok());
  auto specs = jobs_load_specs(db);
  ASSERT_TRUE(specs.ok());
  // Byte order puts "B" (0x42) before "a" (0x61) and "b" (0x62), whatever order they were saved
  // in.
  EXPECT_EQ(names_of(*specs), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ((*specs)[1].trigger, "hourly");
  EXPECT_EQ(jobs_state_load(db, "a")->size(), 1u);

  ASSERT_TRUE(jobs_delete(db, "a").ok());
  // Deleting a name that was never saved is a success.
  ASSERT_TRUE(jobs_delete(db, "never-there").ok());
  EXPECT_EQ(names_of(jobs_load_specs(db).value()), (std::vector<std::string>{"B", "b"}));
  EXPECT_TRUE(jobs_state_load(db, "a")->empty());
  EXPECT_EQ(job_runs_recent(db, 50)->size(), 1u);  // runs outlive their job

  // A stored spec without custom_minutes lists with 0; one damaged row fails the whole list.
  ASSERT_TRUE(db.exec(R"(INSERT INTO jobs VALUES ('c', '{"config":{"name":"c","enabled":true,"source":"/s",)"
                      R"("destination":"/d","mode":"copy","exclude":[],"stable_seconds":0,"allow_deletes":false},)"
                      R"("trigger":"daily"}'))")
                  .ok());
  // "c" sorts after "B" and "b", so it is the last in the list.
  EXPECT_EQ(jobs_load_specs(db)->back().custom_minutes, 0u);
  ASSERT_TRUE(db.exec("INSERT INTO jobs VALUES ('d', '{\"trigger\":\"daily\"}')").ok());
  EXPECT_FALSE(jobs_load_specs(db).ok());
}

TEST(JobsDb, StateHashesOnlyAs32ByteBlobsAndReplacedInOneTransaction) {
  test::TempDir tmp;
  auto db = open_jobs_db(tmp / "jobs.db").value();
  engine::Digest d{};
  d.fill(0x42);
  const StateMap first{{"a", engine::StateEntry{1, 10, d}}, {"b", engine::StateEntry{2, 20, std::nullopt}}};
  ASSERT_TRUE(jobs_state_replace(db, "j", first).ok());
  EXPECT_EQ(jobs_state_load(db, "j").value(), first);
  // This blob has 16 bytes, not 32: the row still loads, but without a hash.
  ASSERT_TRUE(db.exec("INSERT INTO state VALUES ('j', 'short', 1, 1, x'00112233445566778899aabbccddeeff')").ok());
  EXPECT_FALSE(jobs_state_load(db, "j")->at("short").hash);

  // A failing insert part-way leaves the earlier state whole.
  ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_c BEFORE INSERT ON state WHEN NEW.rel = 'c' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                  .ok());
  // The new map changes "a" and leaves out "b" and "short". RAISE(ABORT) undoes just the insert it
  // stops, so the rows deleted or written before it come back only through the rollback of the
  // whole transaction.
  const StateMap second{{"a", engine::StateEntry{9, 9, std::nullopt}}, {"c", engine::StateEntry{3, 3, std::nullopt}}};
  EXPECT_FALSE(jobs_state_replace(db, "j", second).ok());
  // "a", "b" and "short" from before; "c" never got in.
  EXPECT_EQ(jobs_state_load(db, "j")->size(), 3u);
  EXPECT_EQ(jobs_state_load(db, "j")->at("a"), first.at("a"));
}

TEST(JobsDb, RecentRunsNewestFirstUpToTheLimit) {
  test::TempDir tmp;
  auto db = open_jobs_db(tmp / "jobs.db").value();
  // i serves as start time and as applied count, so the rows run from 0 to 59. The newest 50 are
  // then 59 down to 10, and 0 to 9 fall off the end.
  for (std::uint64_t i = 0; i < 60; ++i) ASSERT_TRUE(job_run_insert(db, RunRow{"j", i, i, 0, 0, 0, ""}).ok());
  auto runs = job_runs_recent(db, 50);
  ASSERT_TRUE(runs.ok());
  ASSERT_EQ(runs->size(), 50u);
  EXPECT_EQ(runs->front().started_ms, 59u);
  EXPECT_EQ(runs->back().started_ms, 10u);
}

}  // namespace
}  // namespace kst::desktop::foldersync
