#include "core/base/text.hpp"

#include "core/base/utf8.hpp"

namespace kst {
namespace {

// Controls and the bidirectional marks, embeddings, overrides and isolates that can reorder or
// hide what a name shows.
bool is_stripped(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string text_strip_controls(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < text.size() && kept < max_chars) {
    const std::size_t start = pos;
    auto cp = utf8::next(text, pos);
    if (!cp) {  // not valid UTF-8: stop rather than copy a broken sequence
      break;
    }
    if (is_stripped(*cp)) continue;
    out.append(text.substr(start, pos - start));
    ++kept;
  }
  return out;
}

std::string text_truncate_chars(std::string_view text, std::size_t max_chars) {
  return std::string(utf8::cut(text, max_chars));
}

}  // namespace kst
