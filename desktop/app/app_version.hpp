#pragma once
// The version this build reports in its log, its crash marker and its status record.

#include <string_view>

#include "desktop/commands/status_snapshot.hpp"

namespace kst::desktop::app {

inline constexpr std::string_view kAppVersion = commands::kStatusAppVersion;
// The bundle identifier; names the single-instance guard and its receiver.
inline constexpr std::string_view kAppIdentifier = "net.vantora.kestralon";
// The name of the build's package (the Debian package the build makes); the log's start line names it.
inline constexpr std::string_view kPackageName = "kestralon-desktop";

}  // namespace kst::desktop::app
