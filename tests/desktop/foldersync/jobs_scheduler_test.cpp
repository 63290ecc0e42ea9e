#include "desktop/foldersync/jobs_scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/testing/manual_clock.hpp"
#include "tests/support/folder_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::foldersync {
namespace {

namespace fs = std::filesystem;
namespace engine = ::kst::foldersync;
using std::chrono::milliseconds;
constexpr milliseconds kDeadline{20000};

TEST(FolderSyncScheduler, PeriodsAreDueAfterWholeSecondsOrWhenTheClockWentBack) {
  const struct {
    std::uint64_t period_s;
    std::optional<std::int64_t> last;
    std::int64_t now;
    bool due;
  } cases[] = {{300, std::nullopt, 0, true}, {300, 1000, 300'999, false},   {300, 1000, 301'000, true},
               {60, 5000, 4999, true},       {86400, 0, 86'399'999, false}, {86400, 0, 86'400'000, true}};
  for (const auto& c : cases) EXPECT_EQ(scheduler_period_due(c.period_s, c.last, c.now), c.due) << c.now;
}

// A scheduler over one data folder with a clock the test moves; counts the runs that finished.
struct SchedulerFixture {
  test::TempDir tmp;
  fs::path src = tmp / "src";
  fs::path dst = tmp / "dst";
  ManualClock clock{test::kTreeNowMs};
  std::atomic<int> runs_done{0};
  FolderSyncScheduler scheduler{tmp.path(), clock, [this](std::uint64_t) { ++runs_done; }};
  SchedulerFixture() {
    fs::create_directories(src);
    fs::create_directories(dst);
    test::tree_write(src / "f", "f");
  }
  void save(const std::string& name, const std::string& trigger, bool enabled) {
    JobSpec s;
    s.config = test::tree_job(src, dst, engine::SyncMode::kCopy);
    s.config.name = name;
    s.config.enabled = enabled;
    s.trigger = trigger;
    auto db = open_jobs_db(tmp / "jobs.db").value();
    ASSERT_TRUE(jobs_upsert_spec(db, s).ok());
  }
  std::vector<std::string> run_jobs() {
    auto db = open_jobs_db(tmp / "jobs.db").value();
    std::vector<std::string> out;
    const std::vector<RunRow> runs = job_runs_recent(db, 50).value();
    for (const RunRow& r : runs) out.insert(out.begin(), r.job);
    return out;
  }
  // Lets the scheduler's current 30-second wait run out.
  void pass_time(std::chrono::seconds by, std::uint64_t waits_seen) {
    auto q = scheduler.queue();
    ASSERT_TRUE(q->wait_for_waits(waits_seen, kDeadline));
    clock.advance(by);
    q->wake();
  }
};

TEST(FolderSyncScheduler, RequestsRunAJobByNameWhateverItsSwitchAndTrigger) {
  SchedulerFixture f;
  EXPECT_EQ(f.scheduler.request("x"), FolderSyncScheduler::Send::kNotRunning);
  f.save("off", "manual", false);
  ASSERT_TRUE(f.scheduler.start().ok());
  EXPECT_EQ(f.scheduler.request("nobody"), FolderSyncScheduler::Send::kSent);
  EXPECT_EQ(f.scheduler.request("off"), FolderSyncScheduler::Send::kSent);
  EXPECT_EQ(f.scheduler.request("off"), FolderSyncScheduler::Send::kSent);
  ASSERT_TRUE(f.scheduler.queue()->wait_for_waits(4, kDeadline));  // each request served, one wait each
  EXPECT_EQ(f.run_jobs(), (std::vector<std::string>{"off", "off"}));
  EXPECT_EQ(f.runs_done, 2);
  f.scheduler.stop();  // prompt: the thread is in its 30-second wait
  EXPECT_EQ(f.scheduler.request("off"), FolderSyncScheduler::Send::kNotRunning);
}

TEST(FolderSyncScheduler, ScheduledPassesRunEnabledJobsWhenDue) {
  SchedulerFixture f;
  f.save("hourly", "hourly", true);
  f.save("manual", "manual", true);
  f.save("odd-trigger", "fortnightly", true);
  f.save("disabled", "every_5_minutes", false);
  f.save("custom", "custom_minutes", true);  // custom_minutes 0 counts as one minute
  ASSERT_TRUE(f.scheduler.start().ok());
  const auto q = f.scheduler.queue();

  f.pass_time(kSchedulerWait, 1);  // the first pass runs every enabled periodic job
  ASSERT_TRUE(q->wait_for_waits(2, kDeadline));
  EXPECT_EQ(f.run_jobs(), (std::vector<std::string>{"custom", "hourly"}));

  f.pass_time(kSchedulerWait, 2);  // 30 s later: nothing is due yet
  f.pass_time(kSchedulerWait, 3);  // 60 s after the first runs: the custom job again
  ASSERT_TRUE(q->wait_for_waits(4, kDeadline));
  EXPECT_EQ(f.run_jobs(), (std::vector<std::string>{"custom", "hourly", "custom"}));

  f.clock.set_wall_ms(test::kTreeNowMs - 1000);  // the wall clock set back past both runs: both are due
  f.pass_time(kSchedulerWait, 4);
  ASSERT_TRUE(q->wait_for_waits(5, kDeadline));
  EXPECT_EQ(f.run_jobs().size(), 5u);
}

}  // namespace
}  // namespace kst::desktop::foldersync
