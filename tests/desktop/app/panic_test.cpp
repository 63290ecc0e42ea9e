/*
 * Checks that a panic hands its text, with file and line appended, to the installed hook and then
 * unwinds as a PanicUnwind carrying the same text.
 */
#include "desktop/app/panic.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::app {
namespace {

TEST(Panic, RunsTheHookOnTheFailingThreadThenUnwinds) {
  std::vector<std::string> seen;
  PanicHook previous = set_panic_hook([&](const PanicInfo& info) { seen.push_back(info.whole_text()); });
  std::string unwound;
  try {
    panic_at("broken", "desktop/app/x.cpp", 12);
  } catch (const PanicUnwind& u) {
    unwound = u.what();
  }
  try {
    KST_PANIC("again");
  } catch (const PanicUnwind&) {
  }
  // Restored ahead of ASSERT_EQ, which returns on failure and would leave a hook that refers to
  // the dead vector.
  set_panic_hook(previous);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "broken at desktop/app/x.cpp:12");
  EXPECT_EQ(unwound, seen[0]);
  EXPECT_NE(seen[1].find("again at "), std::string::npos);
  EXPECT_NE(seen[1].find("panic_test.cpp:"), std::string::npos);
}

}  // namespace
}  // namespace kst::desktop::app
