/*
 * Checks, repairs, cuts and builds UTF-8 text. Decoding rests on decode_at, which judges one
 * sequence and reports how many bytes to move on; valid, cut and next stop at the first bad
 * sequence, while lossy replaces it and goes on. code_points joins the two: it repairs first, then
 * walks the text with next. count is the exception, as it looks only at lead bytes and so relies
 * on well-formed input.
 */
#include "core/base/utf8.hpp"

#include <cstdint>

namespace kst::utf8 {
namespace {

// Length of the maximal valid prefix of a sequence starting at s[i] (1..4), or 0 with `bad` set to
// the length of the maximal invalid subpart (at least 1), following the Unicode "best practice"
// for U+FFFD substitution.
struct Step {
  // At least 1 even for a failure, so a loop that adds it to its index makes progress.
  std::size_t len;
  bool ok;
  char32_t cp;
};

Step decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return {1, true, b0};
  std::size_t need;
  char32_t cp;
  // Range allowed for the second byte. The narrowed cases below rule out overlongs (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4): ED A0 80 would be U+D800, but A0 is over the
  // 9F limit.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false, 0};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) return {k, false, 0};
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    // The offending byte is not counted, since it may start a character itself: E2 82 7A fails
    // with length 2, and 7A is then read as "z".
    if (b < lo || b > hi) return {k, false, 0};
    // Only the second byte has a narrowed range; later ones take the full 80..BF.
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {k, true, cp};
}

}  // namespace

bool valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Fast path over ASCII runs.
    if (static_cast<std::uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto st = decode_at(s, i);
    if (!st.ok) return false;
    i += st.len;
  }
  return true;
}

std::size_t count(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that are not of the form 10xxxxxx, one for each character.
  for (char c : s) n += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

std::string_view cut(std::string_view s, std::size_t max_chars) {
  std::size_t i = 0, n = 0;
  while (i < s.size() && n < max_chars) {
    auto st = decode_at(s, i);
    if (!st.ok) break;
    i += st.len;
    ++n;
  }
  return s.substr(0, i);
}

void append(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, most of any clip text, are copied whole.
    std::size_t run = i;
    while (run < bytes.size() && static_cast<std::uint8_t>(bytes[run]) < 0x80) ++run;
    if (run > i) {
      out.append(bytes.substr(i, run - i));
      i = run;
      continue;
    }
    auto st = decode_at(bytes, i);
    if (st.ok) {
      out.append(bytes.substr(i, st.len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += st.len;
  }
  return out;
}

std::optional<char32_t> next(std::string_view s, std::size_t& pos) {
  if (pos >= s.size()) return std::nullopt;
  auto st = decode_at(s, pos);
  if (!st.ok) return std::nullopt;
  pos += st.len;
  return st.cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string code_points(std::string_view text) {
  std::string owned;
  // next gives nullopt both at a bad sequence and at the end, so unrepaired text would be cut
  // short without notice. `owned` has to outlive the loop because `text` then points into it.
  if (!valid(text)) {
    owned = lossy(text);
    text = owned;
  }
  std::u32string out;
  std::size_t pos = 0;
  while (auto c = next(text, pos)) out.push_back(*c);
  return out;
}

}  // namespace kst::utf8
