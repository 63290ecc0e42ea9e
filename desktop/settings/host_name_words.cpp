#include "desktop/settings/host_name_words.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/base/utf8.hpp"

namespace kst::desktop::settings {
namespace {

bool is_separator(char32_t cp) { return cp == U'-' || cp == U'_' || u_isUWhiteSpace(static_cast<UChar32>(cp)); }

// The full upper-case mapping of one character, in the root locale so the result does not depend
// on the user's language (no Turkish dotted I).
std::string upper_first(char32_t cp) {
  icu::UnicodeString s(static_cast<UChar32>(cp));
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::vector<std::string> host_name_words(std::string_view host) {
  const std::string text = utf8::valid(host) ? std::string(host) : utf8::lossy(host);
  std::vector<std::string> words;
  std::string word;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<char32_t> cp = utf8::next(text, pos);
    if (!cp) break;  // cannot happen on valid text
    if (is_separator(*cp)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if (word.empty()) {
      word = upper_first(*cp);
    } else {
      utf8::append(word, *cp);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string host_name_title(std::string_view host) {
  std::string out;
  for (const std::string& w : host_name_words(host)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace kst::desktop::settings
