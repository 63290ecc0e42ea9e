#include "desktop/settings/device_name.hpp"

#include <gtest/gtest.h>

#include "desktop/settings/app_config.hpp"

namespace kst::desktop::settings {
namespace {

TEST(DeviceName, DisplayName) {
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

}  // namespace
}  // namespace kst::desktop::settings
