#include "desktop/app/thread_owner.hpp"

#include <gtest/gtest.h>

#include <future>

#include "desktop/app/closable_queue.hpp"
#include "platform/memory/threads_memory.hpp"

namespace kst::desktop::app {
namespace {

using namespace std::chrono_literals;

// Joins on another thread, so a join that never returns fails the test instead of hanging it.
bool joins_within(ThreadOwner& owner, std::chrono::seconds limit) {
  auto joined = std::async(std::launch::async, [&owner] { owner.stop_and_join(); });
  return joined.wait_for(limit) == std::future_status::ready;
}

TEST(ThreadOwner, TheStopCutsEveryWaitShortAndJoinsEveryKindOfThread) {
  auto owner = std::make_unique<ThreadOwner>();
  platform::MemoryThreadLauncher launcher;
  std::atomic<int> ended{0};
  // Loops as the periodic tasks do: a long pause, then a check of the stop flag.
  const auto task = [&] {
    while (!owner->stopping().load()) owner->sleep_for(1h);
    ended++;
  };
  ASSERT_TRUE(owner->start_task(task));
  owner->start_labelled("mode-apply", task);
  ASSERT_TRUE(owner->start_named(launcher, "ui-diagnostics", task));
  // A thread that waits on a queue only the stop closes.
  auto queue = std::make_shared<ClosableQueue<int>>();
  owner->on_stop([queue] { queue->close(); });
  ASSERT_TRUE(owner->start_task([&, queue] {
    while (queue->wait_next()) {
    }
    ended++;
  }));
  ASSERT_TRUE(joins_within(*owner, 20s));
  EXPECT_EQ(ended.load(), 4);

  // Nothing starts once the stop began; a late hook runs at once.
  EXPECT_FALSE(owner->start_task([] {}));
  EXPECT_FALSE(owner->start_named(launcher, "late", [] {}));
  bool hook_ran = false;
  owner->on_stop([&] { hook_ran = true; });
  EXPECT_TRUE(hook_ran);
  owner.reset();  // a second stop (the destructor's) is harmless
}

TEST(ThreadOwner, FinishedThreadsAreJoinedAsNewOnesStartAndARefusedOneIsFalse) {
  ThreadOwner owner;
  platform::MemoryThreadLauncher launcher;
  std::atomic<int> runs{0};
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(owner.start_task([&] { runs++; }));
  // With the earlier threads finished, the refused start must still join them rather than drop them.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (runs.load() < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  launcher.refuse = true;
  EXPECT_FALSE(owner.start_named(launcher, "vault-heal-retry", [] {}));
  ASSERT_TRUE(joins_within(owner, 20s));
  EXPECT_EQ(runs.load(), 50);
}

}  // namespace
}  // namespace kst::desktop::app
