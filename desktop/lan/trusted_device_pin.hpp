#pragma once
// Writing a paired device key into the trusted device of its id in the settings record, where it had none.

#include <cstdint>
#include <string_view>

#include "desktop/settings/app_config_fwd.hpp"

namespace kst::desktop::lan {

enum class PinResult : std::uint8_t { kPinned = 0, kSame = 1, kDifferent = 2, kNotFound = 3 };

// Pins `device_pub` to the first trusted device with exactly this id. The caller changes the
// record through the settings store.
PinResult app_config_pin_trusted_device_key(settings::AppConfig& config, std::string_view device_id,
                                            std::string_view device_pub);

}  // namespace kst::desktop::lan
