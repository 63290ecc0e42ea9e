/*
 * Cleans text for display and for logs. The strip functions share one loop that walks code points
 * and drops those a predicate picks, while log_outside repairs the encoding first and then spells
 * control characters as visible escapes. Both loops rely on utf8::next moving `pos` past the code
 * point it decodes.
 */
#include "core/base/text.hpp"

#include "core/base/utf8.hpp"

namespace kst {
namespace {

// The bidirectional marks, embeddings, overrides and isolates that can reorder or hide what a name
// shows.
bool is_bidi_control(char32_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Tabs and newlines fall in the first range, so they go too.
bool is_stripped(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_bidi_control(c); }

std::string strip_where(std::string_view text, std::size_t max_chars, bool (*drop)(char32_t)) {
  std::string out;
  std::size_t kept = 0;
  std::size_t pos = 0;
  // Only kept characters count towards the limit: with max_chars 2, "a", U+200E, "b" still gives
  // "ab".
  while (pos < text.size() && kept < max_chars) {
    const std::size_t start = pos;
    auto cp = utf8::next(text, pos);
    if (!cp) {  // not valid UTF-8: stop rather than copy a broken sequence
      break;
    }
    if (drop(*cp)) continue;
    out.append(text.substr(start, pos - start));
    ++kept;
  }
  return out;
}

}  // namespace

std::string text_strip_controls(std::string_view text, std::size_t max_chars) {
  return strip_where(text, max_chars, is_stripped);
}

// Text never holds more code points than bytes, so its byte size as the limit cuts nothing.
std::string text_strip_bidi_controls(std::string_view text) { return strip_where(text, text.size(), is_bidi_control); }

std::string text_truncate_chars(std::string_view text, std::size_t max_chars) {
  return std::string(utf8::cut(text, max_chars));
}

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
      // Two digits are enough here: 0x1B becomes \x1b.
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
