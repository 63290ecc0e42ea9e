/*
 * Checks that a panic or exception in a thread body is reported and ends only that body. The hook
 * logs a "panic:" line and writes the crash marker; where a guard wraps the body, its own line
 * follows. Tests reach this through the owner, the guard function, a plain named thread and a
 * guarded launcher, and read the result from an in-memory log.
 */
#include "desktop/app/named_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/app/crash_marker.hpp"
#include "desktop/app/thread_owner.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

// Installs the program's hook (writing into a temporary folder) for one test.
struct GuardFixture : ::testing::Test {
  test::TempDir tmp;
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous_sink;
  PanicHook previous_hook;
  std::atomic<bool> quitting{false};

  void SetUp() override {
    previous_sink = set_log_sink(log);
    PanicHookConfig cfg;
    cfg.clock = &system_clock();
    cfg.marker_path = tmp / "crash.json";
    cfg.version = "0.21.56";
    // The hook is given the address of a fixture member, so it must be uninstalled before the
    // fixture is destroyed; TearDown does that.
    cfg.quitting = &quitting;
    cfg.pid = 1;
    previous_hook = set_panic_hook(make_panic_hook(cfg, nullptr));
  }
  void TearDown() override {
    set_panic_hook(previous_hook);
    set_log_sink(previous_sink);
  }
};

TEST_F(GuardFixture, APanicOnALabelledThreadLeavesTheMarkerThenTheGuardLine) {
  std::atomic<bool> other_ran{false};
  ThreadOwner owner;
  owner.start_labelled(kThreadBackendWriter, [] { KST_PANIC("writer lost its queue"); });
  // The owner's thread is not joined here, so the test polls until both lines have arrived.
  ASSERT_TRUE(test::wait_until([&] { return log->lines().size() == 2; }, std::chrono::seconds(10)));
  const auto lines = log->lines();
  EXPECT_EQ(lines[0].rfind("panic: writer lost its queue at ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "thread backend-writer panicked; see crash marker");
  auto marker = crash_marker_take(tmp / "crash.json");
  ASSERT_TRUE(marker);
  // "panic: " is seven characters; what follows, message and location, is what the marker stores.
  EXPECT_EQ(marker->message, lines[0].substr(7));
  // The same owner can still start a thread after one of its bodies panicked.
  owner.start_labelled(kThreadPairWatch, [&] { other_ran = true; });
  EXPECT_TRUE(test::wait_until([&] { return other_ran.load(); }, std::chrono::seconds(10)));
}

// Both bodies run on the test's own thread, so no wait is needed. The thrown 7 carries no text,
// and its message falls back to "panic".
TEST_F(GuardFixture, AnyExceptionLeavingABodyIsTreatedAsAPanic) {
  run_guarded_thread("sync", [] { throw std::runtime_error("boom"); });
  run_guarded_thread("jobs-scheduler", [] { throw 7; });
  const auto lines = log->lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("panic: boom at ", 0), 0u);
  EXPECT_EQ(lines[1], "thread sync panicked; see crash marker");
  EXPECT_EQ(lines[2].rfind("panic: panic at ", 0), 0u);
  EXPECT_EQ(lines[3], "thread jobs-scheduler panicked; see crash marker");
}

TEST_F(GuardFixture, ANormalReturnLogsNothingAndUnguardedNamedThreadsGetNoGuardLine) {
  run_guarded_thread("mode-apply", [] {});
  EXPECT_TRUE(log->lines().empty());
  // The panic leaves the body: the thread ends, the process goes on.
  auto t = spawn_named_thread(platform::linux_thread_launcher(), "vault-heal-retry", [] { KST_PANIC("retry failed"); });
  ASSERT_TRUE(t.ok());
  (*t)->join();
  const auto lines = log->lines();
  // One line only: the hook reported the panic, and no guard was there to add a second.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("panic: retry failed", 0), 0u);
}

// Here the launcher supplies the guard, so the body is passed to start() unwrapped. Joining first
// ensures both lines are logged before they are read.
TEST_F(GuardFixture, AGuardedLauncherEndsOnlyTheFailingThreadWithItsGuardLine) {
  GuardedThreadLauncher guarded(platform::linux_thread_launcher());
  auto t = guarded.start(platform::ThreadSpec{"sync", 0}, [] { throw std::runtime_error("loop broke"); });
  ASSERT_TRUE(t.ok());
  (*t)->join();
  const auto lines = log->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("panic: loop broke at ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "thread sync panicked; see crash marker");
}

}  // namespace
}  // namespace kst::desktop::app
