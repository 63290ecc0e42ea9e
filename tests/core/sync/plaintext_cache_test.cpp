#include "core/sync/plaintext_cache.hpp"

#include <gtest/gtest.h>

namespace kst::sync {
namespace {

std::shared_ptr<const std::string> cache_text(std::size_t n, char c = 'x') {
  return std::make_shared<const std::string>(n, c);
}

TEST(PlaintextCache, EvictsLeastRecentlyUsedWithinItsBudget) {
  PlaintextCache cache(10);
  cache.put("a", cache_text(4));
  cache.put("b", cache_text(4));
  ASSERT_TRUE(cache.get("a"));       // "b" is now the oldest
  EXPECT_TRUE(cache.contains("b"));  // looking does not make it recent
  EXPECT_FALSE(cache.contains("c"));
  cache.put("c", cache_text(4));
  EXPECT_TRUE(cache.get("a"));
  EXPECT_FALSE(cache.get("b"));
  EXPECT_EQ(cache.held(), 8u);
  cache.put("a", cache_text(1, 'y'));  // a newer text replaces the old one
  EXPECT_EQ(*cache.get("a"), "y");
  EXPECT_EQ(cache.held(), 5u);
  cache.put("big", cache_text(11));  // over the budget: never kept
  EXPECT_FALSE(cache.get("big"));
  cache.forget({"a", "missing"});
  EXPECT_EQ(cache.held(), 4u);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(PlaintextCache, OneLargeTextEvictsTheOldestUntilItFits) {
  PlaintextCache cache(100);
  for (char c = 'a'; c <= 'j'; ++c) cache.put(std::string(1, c), cache_text(10, c));
  ASSERT_TRUE(cache.get("a"));  // used last: the oldest is now "b"
  cache.put("k", cache_text(35));
  for (const char* gone : {"b", "c", "d", "e"}) EXPECT_FALSE(cache.get(gone)) << gone;
  for (const char* kept : {"a", "f", "j", "k"}) EXPECT_TRUE(cache.get(kept)) << kept;
  EXPECT_EQ(cache.held(), 95u);
}

// A search that reads more than the budget keeps what it read first: older texts make room, its
// own never do, and a text with no room left is simply not kept. The next search finds those.
TEST(PlaintextCache, ASearchLongerThanTheBudgetKeepsItsFirstTexts) {
  PlaintextCache cache(30);
  cache.put("old", cache_text(10));
  const std::uint64_t mark = cache.mark();
  for (const char* name : {"n1", "n2", "n3", "n4"}) cache.put_keeping_since(name, cache_text(10), mark);
  for (const char* kept : {"n1", "n2", "n3"}) EXPECT_TRUE(cache.contains(kept)) << kept;
  EXPECT_FALSE(cache.contains("old"));
  EXPECT_FALSE(cache.contains("n4"));
  EXPECT_EQ(cache.held(), 30u);
  cache.put_keeping_since("n3", cache_text(10), mark);  // a text already held stays
  EXPECT_TRUE(cache.contains("n3"));
  EXPECT_EQ(cache.held(), 30u);

  // A later search's mark leaves the earlier texts evictable again, least recently used first.
  const std::uint64_t next = cache.mark();
  ASSERT_TRUE(cache.get("n1"));
  cache.put_keeping_since("n5", cache_text(10), next);
  EXPECT_FALSE(cache.contains("n2"));
  for (const char* kept : {"n1", "n3", "n5"}) EXPECT_TRUE(cache.contains(kept)) << kept;
}

TEST(PlaintextCache, NeverKeepsTextsOverOneMebibyte) {
  PlaintextCache cache;
  cache.put("edge", cache_text(kPlaintextCacheMaxText));
  cache.put("over", cache_text(kPlaintextCacheMaxText + 1));
  EXPECT_TRUE(cache.get("edge"));
  EXPECT_FALSE(cache.get("over"));
}

}  // namespace
}  // namespace kst::sync
