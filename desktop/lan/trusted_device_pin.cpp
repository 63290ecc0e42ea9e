#include "desktop/lan/trusted_device_pin.hpp"

#include <string>

#include "desktop/settings/app_config.hpp"

namespace kst::desktop::lan {

PinResult app_config_pin_trusted_device_key(settings::AppConfig& config, std::string_view device_id,
                                            std::string_view device_pub) {
  for (settings::ConfigTrustedDevice& d : config.trusted_devices) {
    if (d.id != device_id) continue;
    if (!d.device_pub) {
      d.device_pub = std::string(device_pub);
      return PinResult::kPinned;
    }
    return *d.device_pub == device_pub ? PinResult::kSame : PinResult::kDifferent;
  }
  return PinResult::kNotFound;
}

}  // namespace kst::desktop::lan
