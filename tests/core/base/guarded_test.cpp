/*
 * Checks that Guarded lets one holder at a time reach its value, and that it is marked poisoned
 * when an exception destroys the lock.
 */
#include "core/base/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace kst {
namespace {

TEST(Guarded, SerialisesWriters) {
  Guarded<int> g(0);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      // The temporary lock lasts to the end of the statement, so the whole increment is covered.
      for (int k = 0; k < 1000; ++k) ++*g.lock();
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(*g.lock(), 8000);
  EXPECT_FALSE(g.read().was_poisoned());
}

TEST(Guarded, ExceptionInsideCriticalSectionPoisons) {
  Guarded<std::vector<int>> g;
  try {
    // Declared inside the try, so unwinding releases it before the read below.
    auto l = g.lock();
    l->push_back(1);
    throw std::runtime_error("holder died");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(g.read().was_poisoned());
  {
    auto l = g.lock();
    EXPECT_TRUE(l.was_poisoned());
    EXPECT_EQ(l->size(), 1u);  // the value is still reachable
  }
}

TEST(Guarded, ExceptionCaughtInsideTheSectionDoesNotPoison) {
  Guarded<int> g(1);
  {
    // Outlives the inner try and is released normally.
    auto l = g.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(g.read().was_poisoned());
}

}  // namespace
}  // namespace kst
