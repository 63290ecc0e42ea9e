#include "core/sync/search_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "core/base/utf8.hpp"

namespace kst::sync {

namespace {

bool search_all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string search_lower(std::string_view text) {
  // ASCII lower-cases alike in every locale: the common case needs no conversion.
  if (search_all_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string search_needle(std::string_view query) {
  const std::u32string cps = utf8::code_points(query);
  std::size_t b = 0;
  std::size_t e = cps.size();
  while (b < e && utf8::is_white_space(cps[b])) ++b;
  while (e > b && utf8::is_white_space(cps[e - 1])) --e;
  std::string trimmed;
  for (std::size_t i = b; i < e; ++i) utf8::append(trimmed, cps[i]);
  return search_lower(trimmed);
}

bool search_text_matches(std::string_view text, std::string_view needle) {
  // An empty query matches every text, the empty one too (std::search answers the end there).
  if (needle.empty()) return true;
  if (search_all_ascii(text)) {
    // ASCII text lower-cases to ASCII alone, so it is compared in place rather than copied
    // lowered first; a needle with other characters can then never match.
    const auto folded_equal = [](char t, char n) { return (t >= 'A' && t <= 'Z' ? t - 'A' + 'a' : t) == n; };
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), folded_equal) != text.end();
  }
  return search_lower(text).find(needle) != std::string::npos;
}

}  // namespace kst::sync
