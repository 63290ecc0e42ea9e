#pragma once
// The duplicate finder's fingerprint of a clip text: near-duplicates are compared on it, never on
// the raw bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kst::dedupe {

// The duplicate finder's summary of a text: white space trimmed and collapsed to single spaces,
// its first 16 characters, its length in code points and, up to 2000 characters, its histogram.
struct TextFingerprint {
  std::string normalized;
  std::string prefix;
  std::size_t char_count = 0;
  std::vector<std::pair<char32_t, std::uint32_t>> histogram;  // ascending code point

  friend bool operator==(const TextFingerprint&, const TextFingerprint&) = default;
};
TextFingerprint text_collapse_whitespace(std::string_view text);

}  // namespace kst::dedupe
