#include "core/base/stop_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kst {
namespace {

using std::chrono::milliseconds;

TEST(StopToken, WaitEndsWhenTheStopIsRequested) {
  StopToken stop;
  EXPECT_TRUE(stop.wait_for(milliseconds(0)));
  EXPECT_TRUE(stop.wait_for(milliseconds(10)));
  std::atomic<bool> waiting{false};
  bool whole = true;
  std::thread waiter([&] {
    waiting = true;
    whole = stop.wait_for(std::chrono::hours(1));
  });
  while (!waiting) std::this_thread::yield();
  stop.request_stop();
  waiter.join();  // woken by the request, not by the hour
  EXPECT_FALSE(whole);
  EXPECT_FALSE(stop.wait_for(milliseconds(10)));
  EXPECT_FALSE(stop.wait_for(milliseconds(0)));
  EXPECT_TRUE(stop.stop_requested());
}

// A wait on a token over two parents ends with whichever stops, and the token keeps which one did;
// the other parent's later stop changes nothing.
TEST(StopToken, ATokenOverTwoParentsStopsWithEitherAndKeepsWhich) {
  for (const bool quit_first : {false, true}) {
    SCOPED_TRACE(quit_first ? "quit" : "cancel");
    StopToken cancel, quit;
    StopToken either({&cancel, &quit, nullptr});
    EXPECT_EQ(either.stopped_by(), nullptr);
    std::atomic<bool> waiting{false};
    bool whole = true;
    std::thread waiter([&] {
      waiting = true;
      whole = either.wait_for(std::chrono::hours(1));
    });
    while (!waiting) std::this_thread::yield();
    StopToken& first = quit_first ? quit : cancel;
    StopToken& second = quit_first ? cancel : quit;
    first.request_stop();
    waiter.join();  // woken by the parent's stop, not by the hour
    EXPECT_FALSE(whole);
    EXPECT_TRUE(either.stop_requested());
    EXPECT_FALSE(second.stop_requested()) << "a child's stop never reaches a parent";
    second.request_stop();
    EXPECT_EQ(either.stopped_by(), &first);
  }
}

TEST(StopToken, AChildOfAStoppedParentStartsStoppedAndItsOwnStopStaysItsOwn) {
  StopToken parent;
  parent.request_stop();
  StopToken late({&parent});
  EXPECT_TRUE(late.stop_requested());
  EXPECT_EQ(late.stopped_by(), &parent);

  StopToken open;
  {
    StopToken child({&open});
    StopToken grandchild({&child});
    child.request_stop();
    EXPECT_EQ(child.stopped_by(), &child);
    EXPECT_EQ(grandchild.stopped_by(), &child);
    EXPECT_FALSE(open.stop_requested());
  }
  open.request_stop();  // the children unlinked as they went: nothing dangles
  EXPECT_FALSE(stop_wait_for(&open, milliseconds(0)));
  EXPECT_TRUE(stop_wait_for(nullptr, milliseconds(1)));
}

// Children made and dropped on other threads while the parent stops: ASan/TSan see no use after
// the unlink, and every child alive at the stop sees it.
TEST(StopToken, ChildrenComeAndGoWhileTheParentStops) {
  StopToken parent;
  std::atomic<int> missed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        StopToken child({&parent});
        if (parent.stop_requested() && !child.stop_requested()) ++missed;
      }
    });
  }
  parent.request_stop();
  for (auto& th : threads) th.join();
  EXPECT_EQ(missed.load(), 0);
}

// A wake runs once, at the stop (through a parent as well) or at once for a token already stopped,
// and never after its own end.
TEST(StopWake, RunsOnceAtTheStopAndNeverAfterItsEnd) {
  StopToken quit;
  StopToken transfer({&quit});
  int woken = 0;
  {
    const StopWake wake(&transfer, [&] { ++woken; });
    EXPECT_EQ(woken, 0);
    quit.request_stop();
    EXPECT_EQ(woken, 1);
    transfer.request_stop();
    EXPECT_EQ(woken, 1);
  }
  const StopWake late(&transfer, [&] { ++woken; });
  EXPECT_EQ(woken, 2);

  StopToken open;
  {
    const StopWake gone(&open, [&] { ++woken; });
  }
  open.request_stop();
  const StopWake none(nullptr, [&] { ++woken; });
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace kst
