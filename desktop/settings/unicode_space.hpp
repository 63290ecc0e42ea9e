#pragma once
// Trimming white space as Unicode defines it (the settings' names, patterns and folder texts).

#include <string_view>

namespace kst::desktop::settings {

// `text` without Unicode white space at either end; a part that is not UTF-8 is kept as it is.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kst::desktop::settings
