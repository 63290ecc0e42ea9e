/*
 * Checks what a new application state holds when its three shared parts are null, and how the
 * shell slot helpers treat a slot whose lock is poisoned.
 */
#include "desktop/app/app_state.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::app {
namespace {

TEST(AppState, StartsEmptyAroundItsSharedParts) {
  auto s = app_state_new(nullptr, nullptr, nullptr);
  ASSERT_TRUE(s->runtime);
  ASSERT_TRUE(s->web.manager);
  EXPECT_EQ(s->runtime->web, s->web.manager);
  EXPECT_FALSE(s->web.manager->running());
  EXPECT_EQ(s->shell.clip_slots.lock()->size(), 8u);
  EXPECT_EQ(s->shell.send_slots.lock()->size(), 16u);
  EXPECT_FALSE(*s->engine.commands.lock());
  EXPECT_FALSE(s->runtime->crash.lock()->has_value());
}

TEST(AppState, AShellSlotUnderAPoisonedLockIsUnavailable) {
  Slot<std::string> tab;
  shell_slot_store(tab, std::string("history"));
  EXPECT_EQ(shell_slot_read(tab), "history");
  try {
    auto l = tab.lock();
    // The throw unwinds while l still holds the lock, and that poisons it.
    throw std::runtime_error("holder died");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(shell_slot_take(tab));
  shell_slot_store(tab, std::string("devices"));  // dropped
  // A direct lock still reaches the value, so it can show that the second store changed nothing.
  EXPECT_EQ(*tab.lock(), "history");
}

}  // namespace
}  // namespace kst::desktop::app
