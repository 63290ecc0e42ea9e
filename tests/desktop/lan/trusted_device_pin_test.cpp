#include "desktop/lan/trusted_device_pin.hpp"

#include <gtest/gtest.h>

#include "desktop/settings/app_config.hpp"

namespace kst::desktop::lan {
namespace {

TEST(TrustedDevicePin, PinningLooksAtTheFirstEntryOnly) {
  settings::AppConfig cfg;
  cfg.trusted_devices = {{"a", "A", std::nullopt}, {"a", "A2", std::string("other")}};
  EXPECT_EQ(app_config_pin_trusted_device_key(cfg, "b", "K"), PinResult::kNotFound);
  EXPECT_EQ(app_config_pin_trusted_device_key(cfg, "a", "K"), PinResult::kPinned);
  EXPECT_EQ(app_config_pin_trusted_device_key(cfg, "a", "K"), PinResult::kSame);
  EXPECT_EQ(app_config_pin_trusted_device_key(cfg, "a", "L"), PinResult::kDifferent);
  EXPECT_EQ(cfg.trusted_devices[0].device_pub, "K");
  EXPECT_EQ(cfg.trusted_devices[1].device_pub, "other");
}

}  // namespace
}  // namespace kst::desktop::lan
