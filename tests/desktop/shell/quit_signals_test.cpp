#include "desktop/shell/quit_signals.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>

#include "tests/support/child_process.hpp"

namespace kst::desktop::shell {
namespace {

// The system name of the thread that ran the callback, read on that thread.
std::string quit_signals_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The handler stays installed for the rest of this test process: SIGTERM then goes to the pipe.
TEST(QuitSignals, EachSignalReachesTheWatchAndADroppedWatchEndsAtOnce) {
  ASSERT_TRUE(install_quit_signal_handler());
  std::atomic<int> seen{0};
  std::string ran_on;
  auto watch = start_quit_signal_thread(platform::linux_thread_launcher(), [&] {
    if (seen.load() == 0) ran_on = quit_signals_thread_name();
    seen.fetch_add(1);
  });
  ASSERT_TRUE(watch);
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(test::wait_until([&] { return seen.load() == 1; }, std::chrono::seconds(10)));
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_TRUE(test::wait_until([&] { return seen.load() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(ran_on, "kst-signals");

  // Two watches share the pipe: a signal reaches one of them, and neither is stuck on the other's byte.
  auto second = start_quit_signal_thread(platform::linux_thread_launcher(), [&] { seen.fetch_add(1); });
  ASSERT_TRUE(second);
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(test::wait_until([&] { return seen.load() == 3; }, std::chrono::seconds(10)));

  // With no signal pending, each drop wakes its thread and joins it (a watch left blocked in its
  // wait would hang here).
  second.reset();
  watch.reset();
  EXPECT_EQ(seen.load(), 3);
}

}  // namespace
}  // namespace kst::desktop::shell
