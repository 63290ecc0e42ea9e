#pragma once
// This device's display name: the name the user gave it, else one made from the host name.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/settings/app_config_fwd.hpp"

namespace kst::desktop::settings {

inline constexpr std::string_view kFallbackDeviceName = "This device";

// The trimmed `device_name`; else the host name without one ".local" or ".lan" suffix, in
// capitalised words; else "This device". `host` is what the system reports (nullopt: unknown).
std::string device_display_name(const AppConfig& config, const std::optional<std::string>& host);
// The same with the system's host name.
std::string device_display_name(const AppConfig& config);

}  // namespace kst::desktop::settings
