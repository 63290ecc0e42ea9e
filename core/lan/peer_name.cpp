/*
 * Filters peer-supplied names one code point at a time, so a cut never splits a character; one
 * limit counts characters, the other bytes.
 */
#include "core/lan/peer_name.hpp"

#include "core/base/utf8.hpp"

namespace kst::lan {

bool is_invisible_name_char(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

std::string hello_name_clean(std::string_view name) {
  std::string out;
  std::size_t kept = 0;
  for (const char32_t c : utf8::code_points(name)) {
    // Only kept characters count, so dropped ones use up none of the 64.
    if (kept == kHelloNameMaxChars) break;
    if (is_invisible_name_char(c)) continue;
    utf8::append(out, c);
    ++kept;
  }
  return out;
}

std::string peer_name_sanitize(std::string_view name) {
  std::string out;
  for (const char32_t c : utf8::code_points(name)) {
    if (is_invisible_name_char(c)) continue;
    std::string one;
    utf8::append(one, c);
    // The >= leaves at most 63 bytes: after 21 three-byte characters even one ASCII letter would
    // make 64, and the loop stops.
    if (out.size() + one.size() >= kPeerNameMaxBytes) break;
    out += one;
  }
  return out;
}

}  // namespace kst::lan
