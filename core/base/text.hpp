#pragma once
// Sanitising and shortening text for names, labels and previews. Both count Unicode scalar values
// and never split one; the input must be valid UTF-8 (std::string from a JSON read always is).

#include <cstddef>
#include <string>
#include <string_view>

namespace kst {

// Drops U+0000..U+001F, U+007F..U+009F, U+200E, U+200F, U+202A..U+202E and U+2066..U+2069, and
// keeps at most max_chars of the remaining characters.
std::string text_strip_controls(std::string_view text, std::size_t max_chars);

// The first max_chars characters; a shorter text comes back whole.
std::string text_truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace kst
