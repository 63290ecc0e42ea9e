/*
 * Checks how text_collapse_whitespace normalizes text and what it reports about the result: a
 * prefix, a character count and a histogram, with characters counted as code points.
 */
#include "core/dedupe/text_fingerprint.hpp"

#include <gtest/gtest.h>

namespace kst::dedupe {
namespace {

TEST(TextFingerprint, CollapsesUnicodeWhiteSpace) {
  const TextFingerprint fp = text_collapse_whitespace(" \t Hello \u00a0\n  wide\u3000world\u2029 ");
  EXPECT_EQ(fp.normalized, "Hello wide world");
  EXPECT_EQ(fp.prefix, "Hello wide world");
  EXPECT_EQ(fp.char_count, 16u);
  ASSERT_FALSE(fp.histogram.empty());
  // The front and back entries fit ascending code point order: the space first, with the two that
  // separate the three words, and `w` last, from "wide" and "world".
  EXPECT_EQ(fp.histogram.front(), (std::pair<char32_t, std::uint32_t>{U' ', 2}));
  EXPECT_EQ(fp.histogram.back(), (std::pair<char32_t, std::uint32_t>{U'w', 2}));

  const TextFingerprint caf = text_collapse_whitespace("Caf\u00e9 caf\u00e9 caf\u00e9 caf\u00e9 caf\u00e9");
  EXPECT_EQ(caf.prefix, "Caf\u00e9 caf\u00e9 caf\u00e9 c");  // 16 code points, not bytes
  EXPECT_EQ(caf.char_count, 24u);

  EXPECT_EQ(text_collapse_whitespace(" \n ").normalized, "");
  EXPECT_EQ(text_collapse_whitespace(" \n ").char_count, 0u);
  EXPECT_TRUE(text_collapse_whitespace("").histogram.empty());
}

TEST(TextFingerprint, HistogramOnlyUpTo2000Characters) {
  EXPECT_EQ(text_collapse_whitespace(std::string(2000, 'x')).histogram,
            (std::vector<std::pair<char32_t, std::uint32_t>>{{U'x', 2000}}));
  // One character past the limit drops the histogram as a whole, while the count and the prefix
  // are still filled in.
  const TextFingerprint big = text_collapse_whitespace(std::string(2001, 'x'));
  EXPECT_EQ(big.char_count, 2001u);
  EXPECT_TRUE(big.histogram.empty());
  EXPECT_EQ(big.prefix, std::string(16, 'x'));
}

}  // namespace
}  // namespace kst::dedupe
