#pragma once
// Private words that logs and reports must hide: the user's profile folder and name, this
// device's name and the names of known peers; and the scrub that replaces them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/settings/app_config.hpp"

namespace kst::desktop::diagnostics {

inline constexpr std::string_view kScrubbedWord = "<redacted>";
inline constexpr std::string_view kScrubbedHome = "~";

// Sorted and without repeats; words shorter than 3 characters are left out (they would hide too
// much ordinary text).
std::vector<std::string> report_scrub_terms_collect(const settings::AppConfig& config,
                                                    const std::optional<std::filesystem::path>& home,
                                                    const std::optional<std::string>& user_name);

// The text with the profile folder written as "~" and every private word replaced (longest first).
std::string report_scrub_text(std::string_view text, const std::vector<std::string>& terms,
                              const std::optional<std::filesystem::path>& home);

}  // namespace kst::desktop::diagnostics
