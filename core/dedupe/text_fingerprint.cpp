/*
 * Decodes a text once, folds its white space at code point level, then writes the result back as
 * UTF-8 with its prefix, length and histogram.
 */
#include "core/dedupe/text_fingerprint.hpp"

#include <map>

#include "core/base/utf8.hpp"

namespace kst::dedupe {

TextFingerprint text_collapse_whitespace(std::string_view text) {
  const std::u32string cps = utf8::code_points(text);
  std::size_t begin = 0, end = cps.size();
  while (begin < end && utf8::is_white_space(cps[begin])) ++begin;
  while (end > begin && utf8::is_white_space(cps[end - 1])) --end;

  TextFingerprint fp;
  std::u32string norm;
  for (std::size_t i = begin; i < end; ++i) {
    if (utf8::is_white_space(cps[i])) {
      // Leading white space was skipped, so norm holds a character before back() is first called.
      if (norm.back() != U' ') norm.push_back(U' ');
    } else {
      norm.push_back(cps[i]);
    }
  }
  for (std::size_t i = 0; i < norm.size(); ++i) {
    utf8::append(fp.normalized, norm[i]);
    // Counts characters, not bytes, so the prefix can't split one.
    if (i + 1 == 16) fp.prefix = fp.normalized;
  }
  if (norm.size() < 16) fp.prefix = fp.normalized;
  fp.char_count = norm.size();
  if (fp.char_count <= 2000) {
    std::map<char32_t, std::uint32_t> counts;
    for (char32_t c : norm) ++counts[c];
    fp.histogram.assign(counts.begin(), counts.end());
  }
  return fp;
}

}  // namespace kst::dedupe
