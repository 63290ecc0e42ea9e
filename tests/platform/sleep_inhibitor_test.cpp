#include "platform/sleep_inhibitor.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/memory/sleep_inhibitor_memory.hpp"
#include "tests/support/command.hpp"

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
  auto b = m.hold("b");
  EXPECT_EQ(m.active(), 2);
  a.value().reset();
  EXPECT_EQ(m.active(), 1);
  m.refuse = true;
  EXPECT_FALSE(m.hold("c").ok());
}

}  // namespace
}  // namespace kst::platform
