#include "core/dedupe/dedupe_groups.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kst::dedupe {
namespace {

crypto::Bytes32 digest_of(std::uint8_t b) {
  crypto::Bytes32 d{};
  d.fill(b);
  return d;
}

DedupeHashItem hashed(std::string key, std::uint64_t ts, std::uint8_t digest, bool pinned = false,
                      std::string mime = "text/plain") {
  return {std::move(key), std::move(mime), ts, digest_of(digest), pinned};
}

DedupeTextItem text_item(std::string key, std::string text, std::uint64_t ts, bool pinned = false) {
  return {std::move(key), std::move(text), ts, pinned};
}

SimilarScanOptions opts(std::uint8_t threshold, std::uint64_t budget = 10'000'000) { return {budget, threshold}; }

TEST(DedupeExactGroups, KeepsPinnedOrNewestAndListsTheRestNewestFirst) {
  EXPECT_TRUE(dedupe_exact_groups({}).empty());
  const std::vector<DedupeHashItem> items = {
      hashed("a", 10, 1),      hashed("b", 30, 1, true),
      hashed("c", 20, 1),                                               // pinned newest stays
      hashed("d", 5, 2, true), hashed("e", 6, 2, true),                 // both pinned: no group
      hashed("f", 40, 3),      hashed("g", 41, 3, false, "image/png"),  // two types: two lists
      hashed("h", 50, 4),      hashed("i", 50, 4, true),
      hashed("j", 1, 4),  // pinned older stays
  };
  const auto groups = dedupe_exact_groups(items);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (IdenticalGroup{"i", {"h", "j"}}));  // kept ts 50 before kept ts 30
  EXPECT_EQ(groups[1], (IdenticalGroup{"b", {"c", "a"}}));
}

TEST(DedupeSimilarGroups, ContainmentAndWhiteSpace) {
  // abc inside abcdef scores 50: abcdef stays, abc is contained with the rest as its tail.
  auto r = dedupe_similar_groups({text_item("s", "abc", 1), text_item("l", "abcdef", 2)}, opts(50));
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].keep, "l");
  EXPECT_EQ(r.groups[0].others[0], (SimilarMember{"s", "...def", SimilarRelation::kContainedIn, 50}));
  EXPECT_FALSE(r.truncated);

  // White space differences only: 100, Contains, empty tail.
  r = dedupe_similar_groups({text_item("x", "  one   two\n", 5), text_item("y", "one two", 4)}, opts(90));
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].keep, "x");  // equal length, newer
  EXPECT_EQ(r.groups[0].others[0], (SimilarMember{"y", "", SimilarRelation::kContains, 100}));

  // Blank texts group with each other, never with text.
  r = dedupe_similar_groups({text_item("b1", " ", 1), text_item("b2", "\t\n", 2), text_item("t", "text", 3)}, opts(50));
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].keep, "b2");
  EXPECT_EQ(r.groups[0].others[0].key, "b1");
  EXPECT_EQ(r.groups[0].others[0].score, 100);

  // Found after position 0: the tail is the kept text before the match, cut to 200 characters.
  const std::string body(300, 'm');
  r = dedupe_similar_groups({text_item("k", std::string(250, 'q') + body, 1), text_item("m", body, 2)}, opts(50));
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].keep, "k");
  EXPECT_EQ(r.groups[0].others[0], (SimilarMember{"m", std::string(200, 'q'), SimilarRelation::kContainedIn, 54}));
}

TEST(DedupeSimilarGroups, ThresholdClampsAndBudget) {
  // abc/abcdef scores 50: grouped at 1 (acts as 50), not at 51.
  const std::vector<DedupeTextItem> pair = {text_item("s", "abc", 1), text_item("l", "abcdef", 2)};
  EXPECT_EQ(dedupe_similar_groups(pair, opts(1)).groups.size(), 1u);
  EXPECT_TRUE(dedupe_similar_groups(pair, opts(51)).groups.empty());
  // 99 of 100 characters kept scores 99: grouped at 100 and 255 (act as 99).
  const std::vector<DedupeTextItem> near = {text_item("a", std::string(99, 'z') + "y", 1),
                                            text_item("b", std::string(100, 'z'), 2)};
  EXPECT_EQ(dedupe_similar_groups(near, opts(100)).groups.size(), 1u);
  EXPECT_EQ(dedupe_similar_groups(near, opts(255)).groups.size(), 1u);

  // Budget 0: a pair is never scored and the pass says so; a lone text needs no score.
  auto r = dedupe_similar_groups({text_item("a", "same", 1), text_item("b", "same", 2)}, opts(90, 0));
  EXPECT_TRUE(r.truncated);
  EXPECT_TRUE(r.groups.empty());
  r = dedupe_similar_groups({text_item("a", "same", 1)}, opts(90, 0));
  EXPECT_FALSE(r.truncated);
}

// Over 2,000 characters the comparison is by trigram overlap: two halves swapped keep nearly all
// trigrams (grouped at 90), while the same swap at edit-distance length is far apart.
TEST(DedupeSimilarGroups, LongTextsCompareByTrigrams) {
  std::mt19937 rng(3);
  auto letters = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + rng() % 26));
    return s;
  };
  const std::string x = letters(1000), y = letters(1001);
  auto r = dedupe_similar_groups({text_item("long", x + y, 1), text_item("swap", y.substr(1) + x, 2)}, opts(90));
  ASSERT_EQ(r.groups.size(), 1u);  // 2,001 against 2,000 characters
  EXPECT_EQ(r.groups[0].others[0].relation, SimilarRelation::kSimilar);
  EXPECT_FALSE(r.groups[0].others[0].diff_tail.has_value());
  const std::string xs = x.substr(0, 500), ys = y.substr(0, 500);
  EXPECT_TRUE(dedupe_similar_groups({text_item("a", xs + ys, 1), text_item("b", ys + xs, 2)}, opts(90)).groups.empty());
  EXPECT_EQ(trigram_fingerprints(U"ab").size(), 0u);
  EXPECT_EQ(trigram_fingerprints(U"abcabc").size(), 4u);
}

// The bounded edit distance groups and scores exactly as the full table does, at every
// threshold the page offers, over texts that are edits of a few seeds (so many pairs sit near the
// threshold) with transitive joins.
TEST(DedupeSimilarGroups, BoundedEqualsPlainReference) {
  std::mt19937 rng(11);
  std::vector<std::string> seeds;
  for (int s = 0; s < 6; ++s) {
    std::string t;
    const std::size_t n = 20 + rng() % 160;
    for (std::size_t i = 0; i < n; ++i) t.push_back(static_cast<char>('a' + rng() % 5));
    seeds.push_back(t);
  }
  std::vector<DedupeTextItem> items;
  for (int i = 0; i < 60; ++i) {
    std::string t = seeds[rng() % seeds.size()];
    const std::size_t edits = rng() % 20;
    for (std::size_t e = 0; e < edits && !t.empty(); ++e) {
      const std::size_t pos = rng() % t.size();
      if (rng() % 2) {
        t[pos] = static_cast<char>('a' + rng() % 6);
      } else {
        t.erase(pos, 1);
      }
    }
    items.push_back(text_item("k" + std::to_string(i), t, static_cast<std::uint64_t>(rng() % 50), rng() % 10 == 0));
  }
  for (std::uint8_t t : {80, 85, 90, 95, 99}) {
    const auto fast = dedupe_similar_groups(items, opts(t));
    const auto ref = dedupe_similar_groups_reference(items, opts(t));
    EXPECT_EQ(fast.groups, ref.groups) << int(t);
    EXPECT_EQ(fast.truncated, ref.truncated);
    if (t == 80) {
      EXPECT_GE(fast.groups.size(), 3u);
    }
  }
}

// Prose-like texts of 64 to 260 characters (long enough for the trigram count steps), each seed
// copied with substitutions, insertions and deletions, plus runs of one letter that overflow a
// byte-sized trigram count: the scan groups and scores as the full table does, with and without a
// budget that cuts the sweep short.
TEST(DedupeSimilarGroups, ProseCorpusEqualsPlainReference) {
  std::mt19937 rng(29);
  std::vector<std::string> words;
  for (int w = 0; w < 200; ++w) {
    std::string word;
    for (std::size_t k = 1 + rng() % 7; k > 0; --k) word.push_back(static_cast<char>('a' + rng() % 26));
    words.push_back(word);
  }
  std::vector<std::string> seeds;
  for (int s = 0; s < 14; ++s) {
    std::string t;
    const std::size_t n = 64 + rng() % 197;
    while (t.size() < n) t += words[rng() % (1 + rng() % words.size())] + " ";
    seeds.push_back(t.substr(0, n));
  }
  seeds.push_back(std::string(262, 'a'));
  seeds.push_back(std::string(258, 'e') + " f");
  std::vector<DedupeTextItem> items;
  for (int i = 0; i < 100; ++i) {
    std::string t = seeds[rng() % seeds.size()];
    for (std::size_t e = rng() % 30; e > 0 && !t.empty(); --e) {
      const std::size_t pos = rng() % t.size();
      switch (rng() % 3) {
        case 0:
          t[pos] = static_cast<char>('a' + rng() % 26);
          break;
        case 1:
          t.insert(pos, 1, static_cast<char>('a' + rng() % 26));
          break;
        default:
          t.erase(pos, 1);
      }
    }
    items.push_back(text_item("p" + std::to_string(i), t, static_cast<std::uint64_t>(rng() % 100), rng() % 12 == 0));
  }
  for (std::uint8_t t : {85, 95}) {
    for (std::uint64_t budget : {std::uint64_t{10'000'000}, std::uint64_t{300}}) {
      const auto fast = dedupe_similar_groups(items, opts(t, budget));
      const auto ref = dedupe_similar_groups_reference(items, opts(t, budget));
      EXPECT_EQ(fast.groups, ref.groups) << int(t) << " " << budget;
      EXPECT_EQ(fast.truncated, ref.truncated) << int(t) << " " << budget;
      if (budget == 300) {
        EXPECT_TRUE(fast.truncated);
      } else {
        EXPECT_GE(fast.groups.size(), 8u) << int(t);
      }
    }
  }
}

}  // namespace
}  // namespace kst::dedupe
