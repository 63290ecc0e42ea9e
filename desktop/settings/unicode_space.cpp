#include "desktop/settings/unicode_space.hpp"

#include <unicode/uchar.h>

#include <optional>

#include "core/base/utf8.hpp"

namespace kst::desktop::settings {

namespace {

bool is_unicode_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t pos = 0;
  std::size_t end = 0;  // the byte after the last character that is not white space
  bool leading = true;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const std::optional<char32_t> cp = utf8::next(text, pos);
    if (!cp) {  // not UTF-8 from here on: keep it as it is
      if (leading) begin = at;
      end = text.size();
      break;
    }
    if (is_unicode_space(*cp)) {
      if (leading) begin = pos;
    } else {
      leading = false;
      end = pos;
    }
  }
  return end > begin ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace kst::desktop::settings
