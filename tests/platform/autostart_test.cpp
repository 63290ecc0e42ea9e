#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kst::platform {
namespace {

TEST(LinuxAutostart, EntryPresentAndNotHiddenMeansEnabled) {
  test::TempDir tmp;
  auto folders = make_memory_known_folders({.config = tmp / "config" / "kestralon"});
  const auto entry = default_autostart_entry(*folders);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, tmp / "config" / "autostart" / "kestralon.desktop");
  auto a = make_linux_autostart(*entry, "/opt/kst $x/kestralon");

  EXPECT_FALSE(a->is_enabled().value());
  ASSERT_TRUE(a->disable().ok());  // nothing to remove is no error
  ASSERT_TRUE(a->enable().ok());
  EXPECT_TRUE(a->is_enabled().value());
  const std::string text = test::read_file(*entry);
  EXPECT_NE(text.find("Exec=\"/opt/kst \\$x/kestralon\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);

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

}  // namespace
}  // namespace kst::platform
