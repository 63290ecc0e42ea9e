#include "desktop/app/keep_awake.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "platform/memory/sleep_inhibitor_memory.hpp"
#include "platform/memory/threads_memory.hpp"

namespace kst::desktop::app {
namespace {

struct KeepAwakeFixture : ::testing::Test {
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  platform::MemorySleepInhibitor inhibitor;
  platform::MemoryThreadLauncher threads;
  void SetUp() override { previous = set_log_sink(log); }
  void TearDown() override { set_log_sink(previous); }
};

TEST_F(KeepAwakeFixture, AHoldLastsUntilItsHandleIsDroppedAndHoldsStack) {
  auto web = keep_awake_start(inhibitor, threads, kKeepAwakeWebReason);
  ASSERT_TRUE(web);
  EXPECT_EQ(threads.last_spec.name, "keep-awake");
  auto shared = keep_awake_start(inhibitor, threads, kKeepAwakeSharedFilesReason);
  ASSERT_TRUE(shared);
  EXPECT_EQ(inhibitor.active(), 2);
  // A second start of web access replaces its handle, which releases the earlier hold. A release
  // joins its holder, so the hold is withdrawn by the time it returns.
  web = keep_awake_start(inhibitor, threads, kKeepAwakeWebReason);
  EXPECT_EQ(inhibitor.active(), 2);
  web.reset();
  shared.reset();
  EXPECT_EQ(inhibitor.active(), 0);
  EXPECT_TRUE(log->lines().empty());
}

TEST_F(KeepAwakeFixture, EachFailureGivesNoHandleAndOneLine) {
  inhibitor.refuse = true;
  EXPECT_FALSE(keep_awake_start(inhibitor, threads, kKeepAwakeWebReason));
  threads.refuse = true;
  EXPECT_FALSE(keep_awake_start(inhibitor, threads, kKeepAwakeWebReason));
  EXPECT_EQ(log->lines(), (std::vector<std::string>{
                              "keep-awake: SetThreadExecutionState refused the request",
                              "keep-awake: could not spawn the holder thread (thread creation refused)",
                          }));
  EXPECT_EQ(inhibitor.active(), 0);
}

// The program's features hold through one holder: the system sees one request while any holds, and
// a refused request leaves no holder counted, so the next hold asks again.
TEST_F(KeepAwakeFixture, TheSharedHolderMakesOneRequestWhileAnyFeatureHolds) {
  auto holder = keep_awake_holder_new(std::shared_ptr<platform::SleepInhibitor>(&inhibitor, [](auto*) {}), threads);
  auto web = holder->hold(kKeepAwakeWebReason);
  auto shared = holder->hold(kKeepAwakeSharedFilesReason);
  ASSERT_TRUE(web && shared);
  EXPECT_EQ(inhibitor.active(), 1);
  web = holder->hold(kKeepAwakeWebReason);  // replacing a hold releases the one it replaces
  EXPECT_EQ(inhibitor.active(), 1);
  web.reset();
  EXPECT_EQ(inhibitor.active(), 1);
  shared.reset();
  EXPECT_EQ(inhibitor.active(), 0);

  inhibitor.refuse = true;
  EXPECT_FALSE(holder->hold(kKeepAwakeWebReason));
  inhibitor.refuse = false;
  auto again = holder->hold(kKeepAwakeSharedFilesReason);
  EXPECT_TRUE(again);
  EXPECT_EQ(inhibitor.active(), 1);
  again.reset();
  EXPECT_EQ(inhibitor.active(), 0);
}

TEST_F(KeepAwakeFixture, AgainstLogindWhereItRuns) {
  auto logind = platform::make_logind_sleep_inhibitor();
  auto hold = keep_awake_start(*logind, platform::linux_thread_launcher(), kKeepAwakeWebReason);
  if (!std::filesystem::exists("/run/systemd/system")) {
    EXPECT_FALSE(hold);
    EXPECT_EQ(log->lines(), std::vector<std::string>{"keep-awake: SetThreadExecutionState refused the request"});
    GTEST_SKIP() << "logind does not run here: only the refused path ran";
  }
  EXPECT_TRUE(hold);
}

}  // namespace
}  // namespace kst::desktop::app
