#include "desktop/settings/settings_folders.hpp"

#include <gtest/gtest.h>

#include "desktop/settings/app_config.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::settings {
namespace {

TEST(SettingsFolders, FoldersAndTheLanOnlyDefaultRoot) {
  test::TempDir tmp;
  auto folders = platform::make_memory_known_folders({.data = tmp / "data", .downloads = tmp / "dl"});
  auto none = platform::make_memory_known_folders({});
  const auto local = local_sync_dir(*folders);
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, tmp / "data" / "localsync");
  EXPECT_TRUE(std::filesystem::is_directory(*local));
  EXPECT_FALSE(local_sync_dir(*none));

  AppConfig cfg;
  EXPECT_EQ(app_config_save_dir_or_default(cfg, *folders), tmp / "dl");
  EXPECT_FALSE(app_config_save_dir_or_default(cfg, *none));
  cfg.save_dir = "/nowhere";
  EXPECT_EQ(app_config_save_dir_or_default(cfg, *none), std::filesystem::path("/nowhere"));

  cfg.sync_mode = "lan_only";
  EXPECT_FALSE(lan_only_uses_default_root(cfg, *folders));  // unset root, platform has a folder
  EXPECT_TRUE(lan_only_uses_default_root(cfg, *none));
  std::string windows_style = local->native();
  for (char& ch : windows_style)
    if (ch == '/') ch = '\\';
  for (std::string root :
       {local->native() + "/", local->native() + "//", windows_style, (tmp / "data" / "." / "localsync").native()}) {
    cfg.sync_root = root;
    EXPECT_TRUE(lan_only_uses_default_root(cfg, *folders)) << root;
  }
  cfg.sync_root = (tmp / "data" / "LocalSync").native();
  EXPECT_FALSE(lan_only_uses_default_root(cfg, *folders));
  cfg.sync_root = *local;
  cfg.sync_mode = "folder";
  EXPECT_FALSE(lan_only_uses_default_root(cfg, *folders));
}

// A switch from WebDAV to a folder keeps the address for a later switch back: while a folder
// method is in force it names no location.
TEST(SettingsFolders, TheServerOfTheMethodInForce) {
  const std::pair<const char*, const char*> cases[] = {
      {"webdav", "https://dav"}, {"", "https://dav"}, {"folder", ""}, {"lan_only", ""}, {"cloud", "https://dav"}};
  for (const auto& [mode, want] : cases) {
    AppConfig cfg;
    cfg.sync_mode = mode;
    cfg.webdav_url = "https://dav";
    EXPECT_EQ(webdav_url_in_force(cfg), want) << mode;
  }
}

// A location counts only where the method in force looks for it: a folder kept from a folder
// method names no WebDAV server, an address kept from WebDAV no folder. Under a word this version
// does not know, anything named counts, so that the start says what is wrong with the word.
TEST(SettingsFolders, ALocationIsConfiguredForTheMethodInForce) {
  struct Case {
    const char* mode;
    bool root;
    bool url;
    bool want;
  };
  const Case cases[] = {
      {"folder", true, false, true},  {"folder", false, true, false},  {"webdav", false, true, true},
      {"webdav", true, false, false}, {"lan_only", true, false, true}, {"lan_only", false, true, false},
      {"", false, true, true},        {"", true, false, true},         {"", false, false, false},
      {"cloud", false, true, true},   {"cloud", false, false, false},
  };
  for (const auto& c : cases) {
    AppConfig cfg;
    cfg.sync_mode = c.mode;
    if (c.root) cfg.sync_root = "/sync";
    if (c.url) cfg.webdav_url = "https://dav";
    EXPECT_EQ(sync_location_configured(cfg), c.want) << c.mode << " root=" << c.root << " url=" << c.url;
  }
}

}  // namespace
}  // namespace kst::desktop::settings
