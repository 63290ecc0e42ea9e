#pragma once
// A paired device's name as this device shows and stores it: the name the peer sent, without
// invisible characters, at most 40 characters, trimmed, and "New device" when nothing is left.

#include <string>
#include <string_view>

namespace kst::desktop::pairing {

inline constexpr std::size_t kPairNameMaxChars = 40;
inline constexpr std::string_view kPairNameFallback = "New device";

std::string pair_device_name_clean(std::string_view name);
// The same cleaning with another text for a name of which nothing is left.
std::string pair_device_name_clean(std::string_view name, std::string_view fallback);

}  // namespace kst::desktop::pairing
