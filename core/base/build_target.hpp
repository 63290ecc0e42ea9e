#pragma once
// The processor architecture this build runs on, as the update names and the reports write it.

#include <string_view>

namespace kst {

#if defined(__x86_64__)
inline constexpr std::string_view kBuildArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kBuildArch = "aarch64";
#elif defined(__i386__)
inline constexpr std::string_view kBuildArch = "i686";
#elif defined(__arm__)
inline constexpr std::string_view kBuildArch = "armv7";
#else
inline constexpr std::string_view kBuildArch = "unknown";
#endif

}  // namespace kst
