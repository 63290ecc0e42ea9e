#pragma once
// Byte strings: an owning vector and a non-owning view, with conversions to and from text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kst {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
inline std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline Bytes to_bytes(std::string_view s) {
  auto v = as_bytes(s);
  return {v.begin(), v.end()};
}
inline std::string to_string(ByteView b) { return std::string(as_text(b)); }
// Index of the first `c` in `b`, or b.size() when there is none.
inline std::size_t find_byte(ByteView b, std::uint8_t c) {
  for (std::size_t i = 0; i < b.size(); ++i)
    if (b[i] == c) return i;
  return b.size();
}

}  // namespace kst
