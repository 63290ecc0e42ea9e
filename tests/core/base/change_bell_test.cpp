#include "core/base/change_bell.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kst {
namespace {

TEST(ChangeBell, AWaiterWakesOnARingAndOnTheCloseOnly) {
  ChangeBell bell;
  EXPECT_EQ(bell.wait_past(7), 0u);  // already past what the caller saw
  std::optional<std::uint64_t> heard = 99;
  std::thread waiter([&] { heard = bell.wait_past(0); });
  EXPECT_EQ(bell.ring(), 0u);
  waiter.join();
  EXPECT_EQ(heard, 1u);

  std::thread closed([&] { heard = bell.wait_past(1); });
  bell.close();
  closed.join();
  EXPECT_EQ(heard, std::nullopt);
  EXPECT_EQ(bell.wait_past(1), std::nullopt);  // a closed bell answers at once
}

TEST(ChangeBell, RingsPassOnToLiveBellsOnly) {
  ChangeBell source;
  auto watcher = std::make_shared<ChangeBell>();
  auto gone = std::make_shared<ChangeBell>();
  source.pass_on_to(watcher);
  source.pass_on_to(gone);
  gone.reset();
  source.fetch_add(2);
  ++source;
  EXPECT_EQ(source.load(), 3u);
  EXPECT_EQ(watcher->load(), 3u);
  // A ring that arrives while the watcher sleeps wakes it.
  std::optional<std::uint64_t> heard;
  std::thread waiter([&] { heard = watcher->wait_past(3); });
  source.ring();
  waiter.join();
  EXPECT_EQ(heard, 4u);
}

}  // namespace
}  // namespace kst
