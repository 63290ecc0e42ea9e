#pragma once
// UTF-8 text helpers. Lengths and cuts count Unicode scalar values, never bytes or UTF-16 units.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kst::utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool valid(std::string_view s);

// Length in scalar values of well-formed text.
std::size_t count(std::string_view s);

// The longest prefix of well-formed text holding at most max_chars scalar values.
std::string_view cut(std::string_view s, std::size_t max_chars);

// Decodes arbitrary bytes, replacing each maximal invalid subpart with one U+FFFD.
std::string lossy(std::string_view bytes);

// Appends the encoding of one scalar value (surrogates and values above U+10FFFF become U+FFFD).
void append(std::string& out, char32_t cp);

// Decodes the scalar value at s[pos] and advances pos; nullopt (pos unchanged) at an invalid
// sequence or the end.
std::optional<char32_t> next(std::string_view s, std::size_t& pos);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The code points of `text`; ill-formed bytes count as U+FFFD.
std::u32string code_points(std::string_view text);

}  // namespace kst::utf8
