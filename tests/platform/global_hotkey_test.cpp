#include "platform/global_hotkey.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "platform/memory/global_hotkey_memory.hpp"
#include "platform/platform_error.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/gtk_display.hpp"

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

TEST(GlobalHotkey, AcceleratorsInGtkNotation) {
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+Shift+V", "<Ctrl><Shift>V"},
      {"Alt+F4", "<Alt>F4"},
      {"ctrl+space", "<Ctrl>space"},
      {"Super+Enter", "<Super>Return"},
      {"Option+PageUp", "<Alt>Page_Up"},
      {"Control+Esc", "<Ctrl>Escape"},
      {"F12", "F12"},
  };
  for (const auto& [accel, gtk] : cases) {
    auto got = accelerator_to_gtk(accel);
    ASSERT_TRUE(got.ok()) << accel;
    EXPECT_EQ(*got, gtk) << accel;
  }
  EXPECT_FALSE(accelerator_to_gtk("V").ok());
}

// The desktop portal names a trigger by modifiers in capitals and the key by its XKB name.
TEST(GlobalHotkey, AcceleratorsAsPortalTriggers) {
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+Shift+V", "CTRL+SHIFT+v"}, {"Alt+F4", "ALT+F4"},           {"Super+Enter", "LOGO+Return"},
      {"Option+PageUp", "ALT+Page_Up"},      {"Meta+Ctrl+7", "LOGO+CTRL+7"}, {"F12", "F12"},
  };
  for (const auto& [accel, trigger] : cases) {
    auto got = accelerator_to_portal_trigger(accel);
    ASSERT_TRUE(got.ok()) << accel;
    EXPECT_EQ(*got, trigger) << accel;
  }
  EXPECT_FALSE(accelerator_to_portal_trigger("Shift+Nope").ok());
}

// A start without any display (headless) asks the grab as the settings would: it answers what a
// session without shortcuts answers, the one answer the start takes as expected.
TEST(GlobalHotkey, WithoutAnyDisplayTheGrabAnswersThatShortcutsAreNotAvailable) {
  if (gdk_display_get_default() != nullptr) GTEST_SKIP() << "this process has opened a display already";
  auto got = make_linux_global_hotkey()->register_accelerator("Ctrl+Alt+K", [] {});
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(hotkeys_unavailable_is(got.error())) << got.error().to_string();
  auto none = make_unavailable_global_hotkey()->register_accelerator("Ctrl+Alt+K", [] {});
  EXPECT_EQ(none.error().to_string(), got.error().to_string());
  EXPECT_FALSE(hotkeys_unavailable_is(platform_error(PlatformFault::kUnavailable, "no X11 here")));
}

// keybinder's grab under a private X server, pressed by xdotool as a user would.
TEST(GlobalHotkey, AnX11GrabFiresOnThePressedKeys) {
  std::string why;
  test::XvfbFixture* display = test::gtk_test_display(&why);
  if (!display) GTEST_SKIP() << "no X server: " << why;
  if (!test::find_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  auto hotkey = make_linux_global_hotkey();
  int presses = 0;
  ASSERT_TRUE(hotkey->register_accelerator("Ctrl+Alt+K", [&] { ++presses; }).ok());
  auto again = hotkey->register_accelerator("CmdOrCtrl+Alt+K", [] {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(platform_fault_of(again.error()), PlatformFault::kRefused);

  auto press = [&](const char* keys) {
    const auto r = test::run_program({"xdotool", "key", keys}, display->env(), std::chrono::seconds(10));
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  press("ctrl+alt+k");
  EXPECT_TRUE(test::gtk_pump_until([&] { return presses == 1; }, std::chrono::seconds(10)));
  press("ctrl+k");  // not the combination
  press("ctrl+alt+k");
  EXPECT_TRUE(test::gtk_pump_until([&] { return presses == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(presses, 2);

  // Released: a press of K no longer arrives, while J, pressed after it, does (X keeps the order).
  int sentinel = 0;
  ASSERT_TRUE(hotkey->register_accelerator("Ctrl+Alt+J", [&] { ++sentinel; }).ok());
  ASSERT_TRUE(hotkey->unregister_accelerator("Ctrl+Alt+K").ok());
  press("ctrl+alt+k");
  press("ctrl+alt+j");
  EXPECT_TRUE(test::gtk_pump_until([&] { return sentinel == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(presses, 2);
  EXPECT_FALSE(hotkey->unregister_accelerator("Ctrl+Alt+K").ok());

  // The default shortcut, a shifted letter, fires as pressed.
  int shifted = 0;
  ASSERT_TRUE(hotkey->register_accelerator("CmdOrCtrl+Shift+V", [&] { ++shifted; }).ok());
  press("ctrl+shift+v");
  EXPECT_TRUE(test::gtk_pump_until([&] { return shifted == 1; }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace kst::platform
