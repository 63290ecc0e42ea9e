#include "platform/global_hotkey.hpp"

#include <gtest/gtest.h>

#include "platform/memory/global_hotkey_memory.hpp"

namespace kst::platform {
namespace {

TEST(GlobalHotkey, AcceleratorSyntax) {
  struct Case {
    const char* accel;
    const char* want;  // "" when it parses
  };
  const Case kCases[] = {
      {"CmdOrCtrl+Shift+V", ""},
      {"Alt+F4", ""},
      {"F12", ""},
      {"ctrl+space", ""},
      {"V", "the shortcut needs a modifier key"},
      {"", "the shortcut is empty"},
      {"Ctrl+Hyper+V", "unknown modifier \"Hyper\""},
      {"Ctrl+", "unknown key \"\""},
      {"Ctrl+F25", "unknown key \"F25\""},
  };
  for (const Case& c : kCases) {
    auto st = accelerator_check(c.accel);
    EXPECT_EQ(st.ok() ? std::string() : st.error().message(), c.want) << c.accel;
  }
}

TEST(GlobalHotkey, MemoryRegistrationRefusesTakenShortcuts) {
  MemoryGlobalHotkey h;
  h.taken.insert("Ctrl+Alt+T");
  int presses = 0;
  EXPECT_FALSE(h.register_accelerator("Ctrl+Alt+T", [] {}).ok());
  ASSERT_TRUE(h.register_accelerator("Ctrl+Alt+K", [&] { ++presses; }).ok());
  EXPECT_TRUE(h.press("Ctrl+Alt+K"));
  EXPECT_EQ(presses, 1);
  ASSERT_TRUE(h.unregister_accelerator("Ctrl+Alt+K").ok());
  EXPECT_FALSE(h.unregister_accelerator("Ctrl+Alt+K").ok());
  EXPECT_FALSE(h.press("Ctrl+Alt+K"));
}

}  // namespace
}  // namespace kst::platform
