/*
 * Drives the background loops on a manual clock, so hours of schedule run in one thread without
 * real waiting. A loop's sleep goes to FakeSleeper, which advances the clock and raises the
 * quitting flag the loop ends on. The fixture supplies an environment whose update check records
 * its time and, when it succeeds, writes that time back into the settings the schedule reads. The
 * tray loop differs: a bell wakes it and closing the bell ends it. The schedule and signature
 * arithmetic is tested separately, without a loop.
 */
#include "desktop/app/periodic_tasks.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

using std::chrono::milliseconds;

TEST(UpdateSchedule, PeriodsAndTheirRandomBound) {
  struct Row {
    const char* frequency;
    std::optional<std::uint64_t> period;
  };
  // Names match exactly, so "Hourly" has no period, just like "manual" or an empty name.
  const Row rows[] = {{"5min", 300'000},        {"hourly", 3'600'000},      {"daily", 86'400'000},
                      {"weekly", 604'800'000},  {"monthly", 2'592'000'000}, {"manual", std::nullopt},
                      {"Hourly", std::nullopt}, {"startup", std::nullopt},  {"", std::nullopt}};
  for (const auto& r : rows) EXPECT_EQ(update_schedule_period_ms(r.frequency), r.period) << r.frequency;
  // The random number is reduced modulo a sixth of the period: 123'456'789 % 600'000 gives a delay
  // of 456'789 ms.
  EXPECT_EQ(update_random_delay_ms(123'456'789, 3'600'000), 123'456'789u % 600'000u);
  EXPECT_EQ(update_random_delay_ms(999'999'999, 300'000), 999'999'999u % 50'000u);
  // Due exactly at period + delay, not a millisecond before; a last check in the future is "now".
  EXPECT_FALSE(update_check_due("hourly", 1'000, 1'000 + 3'600'000 + 500 - 1, 500));
  // The arguments are frequency, last check, current time and delay, so the check falls due at
  // 3'601'500.
  EXPECT_TRUE(update_check_due("hourly", 1'000, 1'000 + 3'600'000 + 500, 500));
  EXPECT_FALSE(update_check_due("hourly", 10'000'000'000, 5'000, 0));
  EXPECT_FALSE(update_check_due("manual", 0, 10'000'000'000, 0));
}

TEST(TraySignature, Formula) {
  EXPECT_EQ(tray_change_signature(false, 0, 0), 0u);
  EXPECT_EQ(tray_change_signature(true, 0, 0), 1u);
  // The flag is bit 0, the third argument is shifted by 1 and the second by 17: 393'216 ^ 10 =
  // 393'226. Bits shifted past 64 are lost, so different inputs can share a signature.
  EXPECT_EQ(tray_change_signature(false, 3, 5), (3u << 17) ^ 10u);
  EXPECT_EQ(tray_change_signature(true, 1ull << 50, 0), 1u);  // the shift wraps
  EXPECT_EQ(tray_change_signature(false, 0, 1ull << 63), 0u);
}

// Time moves only when a task sleeps; quitting begins once the clock passes `stop_at`.
struct FakeSleeper final : TaskSleeper {
  ManualClock& clock;
  std::atomic<bool>& quitting;
  std::int64_t stop_at;
  std::vector<std::int64_t> slept_ms;
  std::function<void()> on_wake;
  FakeSleeper(ManualClock& c, std::atomic<bool>& q, std::int64_t stop) : clock(c), quitting(q), stop_at(stop) {}
  // The order matters: on_wake already sees the advanced time, and quitting is raised last, so the
  // loop finds it set as soon as the sleep that reaches stop_at returns.
  void sleep_for(std::chrono::nanoseconds d) override {
    slept_ms.push_back(std::chrono::duration_cast<milliseconds>(d).count());
    clock.advance(std::chrono::duration_cast<milliseconds>(d));
    if (on_wake) on_wake();
    if (clock.wall_ms() >= stop_at) quitting = true;
  }
};

struct PeriodicFixture : ::testing::Test {
  static constexpr std::int64_t kStart = 1'765'000'000'000;
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({tmp / "home", tmp / "config", tmp / "data", {}, tmp / "state"});
  std::shared_ptr<AppState> state;
  ManualClock clock{kStart};
  std::atomic<bool> quitting{false};
  std::vector<std::int64_t> checks;  // times of the update checks, relative to kStart
  bool checks_succeed = true;

  void SetUp() override {
    std::filesystem::create_directories(tmp / "config");
    state = app_state_new(std::make_shared<settings::SettingsStore>(*folders, settings::AppConfig{}), nullptr, nullptr);
  }
  void set(std::function<void(settings::AppConfig&)> f) { ASSERT_TRUE(state->settings->change(f)); }
  PeriodicTaskEnv env(FakeSleeper& sleeper) {
    PeriodicTaskEnv e;
    e.state = state;
    e.clock = &clock;
    e.sleeper = &sleeper;
    e.quitting = &quitting;
    e.scheduled_update_check = [this] {
      checks.push_back(clock.wall_ms() - kStart);
      // A failed check leaves last_update_check as it was, so the schedule still sees the old time
      // on its next pass.
      if (checks_succeed) set([this](settings::AppConfig& c) { c.last_update_check = clock.wall_ms(); });
    };
    return e;
  }
  // Runs from the clock's present time, so a second call in one test continues where the first
  // ended. It leaves quitting set; reset it before calling again.
  void run_update_task_for(std::int64_t ms) {
    FakeSleeper sleeper(clock, quitting, clock.wall_ms() + ms);
    scheduled_update_check_task(env(sleeper));
    EXPECT_TRUE(quitting);
    EXPECT_EQ(sleeper.slept_ms.front(), 15'000);
    for (std::size_t i = 1; i < sleeper.slept_ms.size(); ++i) EXPECT_EQ(sleeper.slept_ms[i], 60'000);
  }
};

TEST_F(PeriodicFixture, HourlyChecksAtStartThenEverySixtyToSeventyMinutes) {
  run_update_task_for(6 * 3'600'000);
  // Even with 71 minutes between checks, five more fit into six hours after the first, so five is
  // a safe minimum.
  ASSERT_GE(checks.size(), 5u);
  EXPECT_EQ(checks.front(), 15'000);
  for (std::size_t i = 1; i < checks.size(); ++i) {
    const auto gap = checks[i] - checks[i - 1];
    EXPECT_EQ(gap % 60'000, 0);  // tested once a minute
    EXPECT_GE(gap, 3'600'000);
    // One period, the largest random delay, and up to one minute until the next pass notices.
    EXPECT_LE(gap, 3'600'000 + 600'000 + 60'000);
  }
}

TEST_F(PeriodicFixture, ManualNeverChecksAndAnUnknownFrequencyChecksOnlyAtStart) {
  set([](settings::AppConfig& c) { c.update_frequency = "manual"; });
  run_update_task_for(3 * 3'600'000);
  EXPECT_TRUE(checks.empty());

  quitting = false;
  set([](settings::AppConfig& c) { c.update_frequency = "fortnightly"; });
  run_update_task_for(3 * 3'600'000);
  // The start-up check runs for a name without a period, but nothing falls due afterwards;
  // "manual" suppresses the start-up check too.
  EXPECT_EQ(checks.size(), 1u);
}

TEST_F(PeriodicFixture, OfflineDailyRetriesEveryPassOnlyWhenOverdue) {
  checks_succeed = false;
  set([](settings::AppConfig& c) {
    c.update_frequency = "daily";
    // Four hours is a sixth of a day, the bound of the random delay, so the check is overdue
    // whatever delay is drawn.
    c.last_update_check = kStart - (86'400'000 + 4 * 3'600'000 + 1);
  });
  run_update_task_for(10 * 60'000);
  // The start-up check, then one per pass: 15 s + 60 s, ... up to 10 minutes.
  EXPECT_EQ(checks.size(), 1u + 9u);

  checks.clear();
  quitting = false;
  set([this](settings::AppConfig& c) { c.last_update_check = clock.wall_ms() - 3'600'000; });
  run_update_task_for(10 * 60'000);
  // Checked an hour ago, a daily schedule isn't due, so the failed start-up check is not retried.
  EXPECT_EQ(checks.size(), 1u);
}

TEST_F(PeriodicFixture, TheOtherLoopsRunAfterTheirFirstWaitWithTheirPauses) {
  struct Case {
    void (*task)(const PeriodicTaskEnv&);
    std::function<void()> PeriodicTaskEnv::*body;
    std::int64_t pause;
  };
  const Case cases[] = {{telemetry_ping_task, &PeriodicTaskEnv::telemetry_ping, 21'600'000},
                        {auto_report_task, &PeriodicTaskEnv::auto_report, 60'000},
                        {usage_push_task, &PeriodicTaskEnv::usage_push, 300'000}};
  for (const auto& c : cases) {
    quitting = false;
    const std::int64_t begin = clock.wall_ms();
    // The fourth wake lands exactly on stop_at, leaving three passes: for a 60'000 ms pause they
    // run at 15'000, 75'000 and 135'000.
    FakeSleeper sleeper(clock, quitting, begin + 15'000 + 3 * c.pause);
    std::vector<std::int64_t> runs;
    auto e = env(sleeper);
    // The time is recorded before the throw, so the later entries prove that the loop outlived the
    // exception.
    e.*(c.body) = [&] {
      runs.push_back(clock.wall_ms() - begin);
      throw std::runtime_error("a failing pass does not stop the task");
    };
    c.task(e);
    EXPECT_EQ(runs, (std::vector<std::int64_t>{15'000, 15'000 + c.pause, 15'000 + 2 * c.pause}));
  }
}

TEST_F(PeriodicFixture, TheSweepLogsOnlyWhenItRemovedSomething) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  FakeSleeper sleeper(clock, quitting, kStart + 15'000 + 3 * 300'000);
  auto e = env(sleeper);
  std::vector<std::size_t> removed = {0, 3, 0};
  std::size_t pass = 0;
  // A fourth pass would still raise the counter before at() throws, so the check on pass would
  // catch it.
  e.materialized_sweep = [&] { return removed.at(pass++); };
  materialized_sweep_task(e);
  set_log_sink(previous);
  EXPECT_EQ(pass, 3u);
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"swept 3 materialized files"}));
}

TEST_F(PeriodicFixture, TheTrayRefreshesOnlyWhenItsBellRingsWithAChangeAndEndsWhenItCloses) {
  FakeSleeper sleeper(clock, quitting, kStart + 60'000);
  auto e = env(sleeper);
  e.tray_changes = std::make_shared<ChangeBell>();
  // Lets a ring of contacts_version wake the tray loop through the same bell.
  state->shell.contacts_version.pass_on_to(e.tray_changes);
  std::vector<std::int64_t> refreshes;
  e.tray_menu_refresh = [&] { refreshes.push_back(clock.wall_ms() - kStart); };
  std::uint64_t recent_changes = 0;
  e.recent_changes = [&] { return recent_changes; };
  // Time moves only in the pause after each pass: a task that slept on a timer would spin here.
  sleeper.on_wake = [&] {
    switch (clock.wall_ms() - kStart) {
      case 250:
        set([](settings::AppConfig& c) { c.paused = true; });
        e.tray_changes->ring();
        break;
      case 500:
        e.tray_changes->ring();
        break;  // a ring with nothing the tray shows changed
      case 750:
        recent_changes++;
        e.tray_changes->ring();
        break;
      case 1'000:
        state->shell.contacts_version.ring();
        break;
      default:
        // Without this close at 1'250 ms the loop would wait on a bell that no other thread can
        // ring.
        e.tray_changes->close();
    }
  };
  e.tray_changes->ring();  // what changed before the task began
  tray_refresh_task(e);
  EXPECT_EQ(refreshes, (std::vector<std::int64_t>{0, 250, 750, 1'000}));
  // The pass at 500 ms refreshes nothing but still pauses, hence five pauses for four refreshes.
  EXPECT_EQ(sleeper.slept_ms, (std::vector<std::int64_t>(5, 250)));
  EXPECT_FALSE(quitting);  // the closed bell ended it, not the clock

  e.tray_changes = nullptr;  // no tray: nothing to follow
  tray_refresh_task(e);
  EXPECT_EQ(refreshes.size(), 4u);
}

}  // namespace
}  // namespace kst::desktop::app
