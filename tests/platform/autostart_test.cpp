#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include "platform/memory/autostart_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::platform {
namespace {

// What both implementations do: off at first, on after enable, off after disable, and a disable
// with nothing to remove is no error.
void check_autostart_contract(Autostart& a) {
  EXPECT_FALSE(a.is_enabled().value());
  ASSERT_TRUE(a.disable().ok());
  ASSERT_TRUE(a.enable().ok());
  ASSERT_TRUE(a.enable().ok());
  EXPECT_TRUE(a.is_enabled().value());
  ASSERT_TRUE(a.disable().ok());
  EXPECT_FALSE(a.is_enabled().value());
}

TEST(AutostartContract, MemoryAndXdgEntry) {
  MemoryAutostart memory;
  check_autostart_contract(memory);
  test::TempDir tmp;
  auto linux_entry = make_linux_autostart(tmp / "autostart" / "net.vantora.kestralon.desktop", "/usr/bin/kestralon");
  check_autostart_contract(*linux_entry);
}

TEST(LinuxAutostart, EntryPresentAndNotHiddenMeansEnabled) {
  test::TempDir tmp;
  auto folders = make_memory_known_folders({.config = tmp / "config" / "kestralon"});
  const auto entry = default_autostart_entry(*folders);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, tmp / "config" / "autostart" / "net.vantora.kestralon.desktop");
  auto a = make_linux_autostart(*entry, "/opt/kst $x/kestralon");

  EXPECT_FALSE(a->is_enabled().value());
  ASSERT_TRUE(a->disable().ok());  // nothing to remove is no error
  ASSERT_TRUE(a->enable().ok());
  EXPECT_TRUE(a->is_enabled().value());
  const std::string text = test::read_file(*entry);
  EXPECT_NE(text.find("Exec=\"/opt/kst \\$x/kestralon\"\n"), std::string::npos) << text;
  // A removed program is not started at login: the session checks TryExec first.
  EXPECT_NE(text.find("\nTryExec=/opt/kst $x/kestralon\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nIcon=net.vantora.kestralon\n"), std::string::npos) << text;

  test::write_file(*entry, "[Desktop Entry]\nType=Application\nHidden=true\n");
  EXPECT_FALSE(a->is_enabled().value());
  ASSERT_TRUE(a->disable().ok());
  EXPECT_FALSE(std::filesystem::exists(*entry));

  // An entry that cannot be read is a failure with a text, not a "no".
  std::filesystem::create_directories(*entry);
  auto r = a->is_enabled();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("could not read the autostart entry: ", 0), 0u);
}

// The entry earlier builds wrote under another name still starts the program at login: it reads
// as on, and turning the setting off (or on again) leaves only the program's own entry id.
TEST(LinuxAutostart, TheEarlierEntryNameCountsUntilTheSettingChanges) {
  test::TempDir tmp;
  const auto dir = tmp / "autostart";
  std::filesystem::create_directories(dir);
  const auto earlier = dir / "kestralon.desktop", entry = dir / "net.vantora.kestralon.desktop";
  auto a = make_linux_autostart(entry, "/usr/bin/kestralon");
  test::write_file(earlier, "[Desktop Entry]\nType=Application\nExec=/old/kestralon\n");
  EXPECT_TRUE(a->is_enabled().value());
  ASSERT_TRUE(a->disable().ok());
  EXPECT_FALSE(std::filesystem::exists(earlier));
  EXPECT_FALSE(a->is_enabled().value());

  test::write_file(earlier, "[Desktop Entry]\nType=Application\nExec=/old/kestralon\n");
  ASSERT_TRUE(a->enable().ok());
  EXPECT_FALSE(std::filesystem::exists(earlier));
  EXPECT_NE(test::read_file(entry).find("Exec=\"/usr/bin/kestralon\"\n"), std::string::npos);
  EXPECT_TRUE(a->is_enabled().value());
}

}  // namespace
}  // namespace kst::platform
