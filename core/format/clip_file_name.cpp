/*
 * Decides whether a text is a clip file name without building its parts: the extension is cut off,
 * the text before the first dash must be a 64-bit decimal, and the rest is checked by position.
 */
#include "core/format/clip_file_name.hpp"

#include <cstdint>
#include <limits>

namespace kst {
namespace {

bool lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool decimal_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, which would wrap. After 1844674407370955161 a digit 5 still fits,
    // while a 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

}  // namespace

bool is_clip_file_name(std::string_view name) {
  constexpr std::string_view kExt = ".kst";
  if (name.size() < kExt.size() || name.substr(name.size() - kExt.size()) != kExt) return false;
  const std::string_view stem = name.substr(0, name.size() - kExt.size());
  const auto first = stem.find('-');
  if (first == std::string_view::npos || first == 0) return false;
  if (!decimal_u64(stem.substr(0, first))) return false;
  // "-" + 8 device-id digits + "-" + 4 suffix digits, nothing more.
  const std::string_view rest = stem.substr(first);
  // The leading dash is still in rest, so the device id starts at 1 and the suffix at 10.
  if (rest.size() != 1 + 8 + 1 + 4 || rest[9] != '-') return false;
  return lower_hex(rest.substr(1, 8)) && lower_hex(rest.substr(10, 4));
}

}  // namespace kst
