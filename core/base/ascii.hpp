#pragma once
// ASCII-only case folding, for protocol words, host names, schemes and file extensions, where the
// locale must not matter and bytes above 0x7F (UTF-8) pass through untouched.

#include <string>
#include <string_view>

namespace kst {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text);

// Equal once both sides are ASCII-lower-cased.
bool ascii_iequals(std::string_view a, std::string_view b);

// True when text begins with prefix, ignoring ASCII case on both sides.
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

}  // namespace kst
