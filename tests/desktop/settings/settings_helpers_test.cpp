#include "desktop/settings/settings_helpers.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kst::desktop::settings {
namespace {

TEST(SettingsHelpers, DisplayName) {
  struct Case {
    const char* configured;
    std::optional<std::string> host;
    const char* want;
  };
  const Case kCases[] = {
      {"  Office PC \t", std::string("ignored"), "Office PC"},
      {"\u3000Desk\u00a0", std::nullopt, "Desk"},
      {"", std::string("my-laptop_2"), "My Laptop 2"},
      {"", std::string("DESKTOP-AB12CD"), "DESKTOP AB12CD"},
      {" ", std::string("studio.local"), "Studio"},
      {"", std::string("nas.lan"), "Nas"},
      {"", std::string("box.LAN"), "Box.LAN"},
      {"", std::string("a.lan.local"), "A.lan"},
      {"", std::string("--"), "This device"},
      {"", std::string(".lan"), "This device"},
      {"", std::nullopt, "This device"},
      {"", std::string("straße"), "Straße"},
  };
  for (const Case& c : kCases) {
    AppConfig cfg;
    cfg.device_name = c.configured;
    EXPECT_EQ(device_display_name(cfg, c.host), c.want) << c.configured << "|" << c.host.value_or("<none>");
  }
}

TEST(SettingsHelpers, PinningLooksAtTheFirstEntryOnly) {
  AppConfig cfg;
  cfg.trusted_devices = {{"a", "A", std::nullopt}, {"a", "A2", std::string("other")}};
  EXPECT_EQ(app_config_pin_trusted_device_key(cfg, "b", "K"), PinResult::kNotFound);
  EXPECT_EQ(app_config_pin_trusted_device_key(cfg, "a", "K"), PinResult::kPinned);
  EXPECT_EQ(app_config_pin_trusted_device_key(cfg, "a", "K"), PinResult::kSame);
  EXPECT_EQ(app_config_pin_trusted_device_key(cfg, "a", "L"), PinResult::kDifferent);
  EXPECT_EQ(cfg.trusted_devices[0].device_pub, "K");
  EXPECT_EQ(cfg.trusted_devices[1].device_pub, "other");
}

TEST(SettingsHelpers, FoldersAndTheLanOnlyDefaultRoot) {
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

TEST(SettingsHelpers, WordsAndLabels) {
  EXPECT_EQ(sensitive_mode_parse("sync"), SensitiveMode::kSync);
  EXPECT_EQ(sensitive_mode_parse("local_only"), SensitiveMode::kLocalOnly);
  EXPECT_FALSE(sensitive_mode_parse("Sync"));
  EXPECT_FALSE(sensitive_mode_parse(" sync"));
  EXPECT_EQ(lan_phase_label({}), "idle");
  EXPECT_EQ(lan_phase_label({LanPhase::Kind::kTearingDown}), "tearing down");
  EXPECT_EQ(lan_phase_label({LanPhase::Kind::kFailed, LanFailureReason::kPeerNotFound}), "failed (peer_not_found)");
}

}  // namespace
}  // namespace kst::desktop::settings
