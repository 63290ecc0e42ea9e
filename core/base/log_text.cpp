#include "core/base/log_text.hpp"

#include "core/base/utf8.hpp"

namespace kst {

std::string log_outside(std::string_view text) {
  const std::string clean = utf8::lossy(text);
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(clean.size());
  std::size_t pos = 0;
  while (pos < clean.size()) {
    const std::size_t at = pos;
    const auto cp = utf8::next(clean, pos);
    if (!cp) {  // cannot happen after lossy; keep the byte visible anyway
      out.append("\\x").push_back(kHexDigits[(static_cast<unsigned char>(clean[at]) >> 4) & 0xF]);
      out.push_back(kHexDigits[static_cast<unsigned char>(clean[at]) & 0xF]);
      pos = at + 1;
      continue;
    }
    const char32_t c = *cp;
    if (c == U'\n') {
      out.append("\\n");
    } else if (c == U'\r') {
      out.append("\\r");
    } else if (c == U'\t') {
      out.append("\\t");
    } else if (c < 0x20 || c == 0x7F) {
      out.append("\\x").push_back(kHexDigits[(c >> 4) & 0xF]);
      out.push_back(kHexDigits[c & 0xF]);
    } else if (c >= 0x80 && c <= 0x9F) {
      out.append("\\u{").push_back(kHexDigits[(c >> 4) & 0xF]);
      out.push_back(kHexDigits[c & 0xF]);
      out.push_back('}');
    } else {
      out.append(clean, at, pos - at);
    }
  }
  return out;
}

}  // namespace kst
