/*
 * Checks holds that keep the machine awake and the watch that notices a resume. The hold tests
 * split on whether logind runs: with it the hold must appear in the system's own list, without it
 * the request must fail. The watch needs no real logind, because a private bus and a fake service
 * send it the signal.
 */
#include "platform/sleep_inhibitor.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/memory/sleep_inhibitor_memory.hpp"
#include "platform/threads.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/fake_logind.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::platform {
namespace {

bool logind_runs() {
  // systemd's own mark of a system it booted; containers and CI runners have no logind.
  return std::filesystem::exists("/run/systemd/system") && test::find_program("systemd-inhibit").has_value();
}

TEST(LogindSleepInhibitor, TheHoldShowsInTheInhibitorListUntilDropped) {
  if (!logind_runs()) GTEST_SKIP() << "logind does not run here (no systemd); the refused path is tested instead";
  auto inhibitor = make_logind_sleep_inhibitor();
  auto hold = inhibitor->hold("kst test hold");
  ASSERT_TRUE(hold.ok()) << hold.error().to_string();
  auto listed = test::run_command("systemd-inhibit --list --no-pager 2>&1");
  EXPECT_NE(listed.out.find("kst test hold"), std::string::npos) << listed.out;
  // Dropping the hold is what releases it; the list is then fetched again, as the earlier output
  // is only a snapshot.
  hold.value().reset();
  listed = test::run_command("systemd-inhibit --list --no-pager 2>&1");
  EXPECT_EQ(listed.out.find("kst test hold"), std::string::npos) << listed.out;
}

TEST(LogindSleepInhibitor, WithoutLogindTheRequestFails) {
  if (logind_runs()) GTEST_SKIP() << "logind runs here";
  auto hold = make_logind_sleep_inhibitor()->hold("kst test hold");
  EXPECT_FALSE(hold.ok());
}

TEST(MemorySleepInhibitor, CountsTheHoldsThatStand) {
  MemorySleepInhibitor m;
  auto a = m.hold("a");
  // Both results stay in scope, because a hold counts only while its handle lives.
  auto b = m.hold("b");
  EXPECT_EQ(m.active(), 2);
  a.value().reset();
  EXPECT_EQ(m.active(), 1);
  m.refuse = true;
  EXPECT_FALSE(m.hold("c").ok());
}

// A resume logind announces on the system bus rings the watch's wake and counts.
TEST(LogindSleepWatch, PrepareForSleepFalseOnTheSystemBusIsAResume) {
  if (!test::find_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  // Declared before the bus so that the folder outlives the daemon using it.
  test::TempDir dir;
  std::string why;
  auto bus = test::start_session_bus(dir.path(), {}, &why);
  ASSERT_TRUE(bus) << why;
  std::shared_ptr<SleepWatch> watch;
  {
    // The override ends with this block, so the watch must take the bus address while it is being
    // made, not later on its own thread.
    const test::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus->address);
    watch = make_logind_sleep_watch(linux_thread_launcher());
  }
  auto wake = std::make_shared<ChangeWake>();
  watch->set_resume_wake(wake);
  test::FakeLogind logind(bus->address);
  ASSERT_TRUE(logind.ready());

  // The watch subscribes on its own thread: the signal is sent again until it is heard.
  bool rung = false;
  // Up to 100 tries of 100 ms each give the subscription about 10 seconds.
  for (int i = 0; i < 100 && !rung; ++i) {
    // logind sends true before sleeping and false after waking, so false is the resume.
    ASSERT_TRUE(logind.prepare_for_sleep(false));
    rung = wake->wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(rung);
  // Several signals may be heard before the loop sees the wake, so the count is only bounded from
  // below.
  EXPECT_GE(watch->resumes(), 1u);
  EXPECT_LT(watch->suspended(), std::chrono::hours(24 * 365));
}

}  // namespace
}  // namespace kst::platform
