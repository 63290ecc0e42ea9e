#include "core/base/stop_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace kst
