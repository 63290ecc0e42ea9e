#pragma once
// A paired device's name as this device shows and stores it: the name the peer sent, without
// invisible characters, at most 40 characters, trimmed, and "New device" when nothing is left.

#include <string>
#include <string_view>

namespace kst::desktop::pairing {

inline constexpr std::size_t kPairNameMaxChars = 40;
inline constexpr std::string_view kPairNameFallback = "New device";

std::string pair_device_name_clean(std::string_view name);

}  // namespace kst::desktop::pairing
