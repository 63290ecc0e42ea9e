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

// Drops only U+200E, U+200F, U+202A..U+202E and U+2066..U+2069 (what reorders a name's display).
std::string text_strip_bidi_controls(std::string_view text);

// The first max_chars characters; a shorter text comes back whole.
std::string text_truncate_chars(std::string_view text, std::size_t max_chars);

// Text that came from outside (a peer's name, a TXT record, a user agent, a file name) is passed
// through log_outside before it becomes part of a log line, so that it cannot start a new line or
// hide part of one: control characters become visible escapes ("\n", "\r", "\t", "\xNN",
// "\u{NN}" for C1 controls) and invalid UTF-8 becomes U+FFFD.
std::string log_outside(std::string_view text);

}  // namespace kst
