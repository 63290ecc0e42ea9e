#include "core/dedupe/edit_distance.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kst::dedupe {
namespace {

TEST(EditDistance, KnownPairs) {
  struct Case {
    std::u32string a, b;
    std::size_t d;
  };
  const Case cases[] = {
      {U"", U"", 0},
      {U"", U"abc", 3},
      {U"kitten", U"sitting", 3},
      {U"flaw", U"lawn", 2},
      {U"\u00e9t\u00e9", U"ete", 2},
      {U"abc", U"abc", 0},
      {U"abcdef", U"azcdxf", 2},
      {U"ab", U"ba", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(levenshtein_plain(c.a, c.b), c.d);
    EXPECT_EQ(levenshtein_myers(c.a, c.b, 10), c.d);
    EXPECT_EQ(levenshtein_myers(c.b, c.a, c.d), c.d);  // exactly at the bound
    if (c.d > 0) {
      EXPECT_EQ(levenshtein_myers(c.a, c.b, c.d - 1), c.d);  // one under: bound + 1
    }
  }
}

// The bounded walk answers min(distance, bound + 1) for every bound, on texts that share runs
// (so the early stop and the prefix/suffix trimming both matter) over a small alphabet.
TEST(EditDistance, BoundedMatchesPlainOnRandomPairs) {
  std::mt19937 rng(7);
  auto random_text = [&](std::size_t n) {
    std::u32string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(U'a' + static_cast<char32_t>(rng() % 4));
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    std::u32string a = random_text(rng() % 60);
    std::u32string b = a;
    const std::size_t edits = rng() % 12;
    for (std::size_t e = 0; e < edits; ++e) {
      const std::size_t pos = b.empty() ? 0 : rng() % b.size();
      switch (rng() % 3) {
        case 0:
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), U'x');
          break;
        case 1:
          if (!b.empty()) b.erase(pos, 1);
          break;
        default:
          if (!b.empty()) b[pos] = U'y';
      }
    }
    if (round % 5 == 0) b = random_text(rng() % 60);
    const std::size_t plain = levenshtein_plain(a, b);
    for (std::size_t bound : {0u, 1u, 3u, 7u, 20u, 100u}) {
      EXPECT_EQ(levenshtein_myers(a, b, bound), std::min(plain, bound + 1)) << round << " bound " << bound;
    }
  }
}

// The bit-parallel walk answers what the full programme does, on pairs of every length around the
// 64-row blocks (up to 700 characters), ASCII and not, near copies and strangers, for bounds
// from none to past the distance.
TEST(EditDistance, BitParallelMatchesPlainOnLongRandomPairs) {
  std::mt19937 rng(11);
  const std::u32string letters = U"abcd \u00e9\u4e2d\U0001F600";
  auto random_text = [&](std::size_t n, std::size_t alphabet) {
    std::u32string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(letters[rng() % alphabet]);
    return s;
  };
  for (int round = 0; round < 600; ++round) {
    const std::size_t alphabet = round % 3 == 0 ? letters.size() : 4;
    const std::size_t len = round % 4 == 0 ? rng() % 700 : rng() % 150;
    std::u32string a = random_text(len, alphabet);
    std::u32string b = a;
    for (std::size_t e = rng() % (len / 8 + 2); e > 0; --e) {
      const std::size_t pos = b.empty() ? 0 : rng() % b.size();
      switch (rng() % 3) {
        case 0:
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), letters[rng() % letters.size()]);
          break;
        case 1:
          if (!b.empty()) b.erase(pos, 1);
          break;
        default:
          if (!b.empty()) b[pos] = letters[rng() % letters.size()];
      }
    }
    if (round % 7 == 0) b = random_text(rng() % 700, alphabet);
    const std::size_t full = std::max(a.size(), b.size());
    const std::size_t plain = levenshtein_plain(a, b);
    for (std::size_t bound : {std::size_t{0}, std::size_t{1}, std::size_t{5}, full / 10, full / 4, full}) {
      ASSERT_EQ(levenshtein_myers(a, b, bound), std::min(plain, bound + 1))
          << "round " << round << " bound " << bound << " sizes " << a.size() << "/" << b.size();
    }
  }
}

}  // namespace
}  // namespace kst::dedupe
