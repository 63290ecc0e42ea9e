#pragma once
// One hex digit's value, for the readers of percent-escapes (URLs, queries, WebDAV hrefs).

namespace kst {

// 0 to 15 for a hex digit of either case; -1 for any other character.
int hex_digit_value(char c);

}  // namespace kst
