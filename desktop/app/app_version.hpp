#pragma once
// The version this build reports in its log, its crash marker and its status record.

#include <string_view>

#include "desktop/commands/status_snapshot.hpp"

namespace kst::desktop::app {

inline constexpr std::string_view kAppVersion = commands::kStatusAppVersion;
// The bundle identifier; names the single-instance guard and its receiver.
inline constexpr std::string_view kAppIdentifier = "net.vantora.kestralon";

}  // namespace kst::desktop::app
