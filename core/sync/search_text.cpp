#include "core/sync/search_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"

namespace kst::sync {

namespace {

// Without an early exit the loop is vectorised: a text is checked at many bytes a step.
bool search_all_ascii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// An ASCII text lower-cases to ASCII alone, so it is compared in place rather than copied
// lowered first, and a needle with other characters never matches. The needle's first byte is
// looked for in both cases with memchr, which passes over the bytes that cannot start a match
// many at a step; only its places are compared further.
bool search_ascii_contains(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size() || !search_all_ascii(needle)) return false;
  const char lower = needle.front();
  const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
  const char* const end = text.data() + (text.size() - needle.size() + 1);  // past the last start
  const auto next = [end](const char* from, char c) {
    const void* at = from < end ? std::memchr(from, c, static_cast<std::size_t>(end - from)) : nullptr;
    return at ? static_cast<const char*>(at) : end;
  };
  const char* at_lower = next(text.data(), lower);
  const char* at_upper = upper == lower ? end : next(text.data(), upper);
  for (;;) {
    const char* at = std::min(at_lower, at_upper);
    if (at == end) return false;
    std::size_t k = 1;
    while (k < needle.size() && ascii_lower(at[k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
    if (at == at_lower)
      at_lower = next(at + 1, lower);
    else
      at_upper = next(at + 1, upper);
  }
}

}  // namespace

std::string search_lower(std::string_view text) {
  // ASCII lower-cases alike in every locale: the common case needs no conversion.
  if (search_all_ascii(text)) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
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
  if (search_all_ascii(text)) return search_ascii_contains(text, needle);
  return search_lower(text).find(needle) != std::string::npos;
}

std::string search_lower_clip_text(std::string_view payload) {
  if (search_all_ascii(payload) || utf8::valid(payload)) return search_lower(payload);
  return search_lower(utf8::lossy(payload));
}

bool search_lowered_matches(std::string_view lowered, std::string_view needle) {
  if (needle.empty()) return true;
  // The C library's search looks at two bytes a step and skips by them: a scan of every kept text
  // for a needle too short for the filters runs at memory speed.
  return memmem(lowered.data(), lowered.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace kst::sync
