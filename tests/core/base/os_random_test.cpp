/*
 * Checks that random bytes differ between calls and that an injected source's error reaches the
 * caller unchanged.
 */
#include "core/base/os_random.hpp"

#include <gtest/gtest.h>

#include "core/testing/random_override.hpp"

namespace kst {
namespace {

TEST(OsRandom, FillsBuffersAndReportsAnInjectedFailure) {
  auto a = os_random_bytes(64), b = os_random_bytes(64);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(os_random_bytes(0).ok());

  set_random_source_for_tests([](std::span<std::uint8_t>) -> Status { return Error("random source failed: test"); });
  auto failed = os_random_bytes(16);
  // Removed before the assertions, because a failing ASSERT leaves the test at once and would keep
  // the override installed.
  set_random_source_for_tests({});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "random source failed: test");
  EXPECT_TRUE(os_random_bytes(16).ok());
}

}  // namespace
}  // namespace kst
