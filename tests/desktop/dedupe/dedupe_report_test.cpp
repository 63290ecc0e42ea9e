#include "desktop/dedupe/dedupe_report.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::dedupe {
namespace {

TEST(DedupeReport, WritesItsFourteenKeysInOrder) {
  const std::string json = json::record_encode(DedupeReport{});
  EXPECT_EQ(json,
            R"({"identical":[],"identicalMore":0,"identicalRemovableTotal":0,"identicalRemoveKeys":[],"similar":[],)"
            R"("similarMore":0,"scanned":0,"skippedFiles":0,"skippedText":0,"truncated":false,"tookMs":0,)"
            R"("loadMs":0,"decodeMs":0,"hashMs":0})");
  DedupeScoredCard c;
  c.relation = "similar";
  EXPECT_EQ(json::record_encode(c),
            R"({"key":"","id":0,"ts":0,"device":"","pinned":false,"mime":"","preview":"","len":0,"score":0,)"
            R"("relation":"similar","diffTail":null})");
}

TEST(DedupeReport, ShowsTwoHundredGroupsAndListsEveryKey) {
  std::vector<kst::dedupe::IdenticalGroup> groups;
  std::unordered_map<std::string, DedupeCard> cards;
  for (int g = 0; g < 201; ++g) {
    const std::string k = "k" + std::to_string(g), o = "o" + std::to_string(g);
    groups.push_back({k, {o}});
    if (g != 7) cards[k] = DedupeCard{k};  // group 7's kept clip has no card
    cards[o] = DedupeCard{o};
  }
  kst::dedupe::SimilarScanResult similar;
  similar.groups.push_back({"k1",
                            {{"o1", "...x", kst::dedupe::SimilarRelation::kContainedIn, 60},
                             {"missing", std::nullopt, kst::dedupe::SimilarRelation::kSimilar, 50}}});
  similar.truncated = true;
  DedupeReport r;
  dedupe_report_assemble(r, groups, similar, cards);
  EXPECT_EQ(r.identical.size(), 199u);  // 200 places, one of them left out
  EXPECT_EQ(r.identical_more, 1u);
  EXPECT_EQ(r.identical_removable_total, 201u);
  ASSERT_EQ(r.identical_remove_keys.size(), 201u);
  EXPECT_EQ(r.identical_remove_keys.back(), "o200");
  ASSERT_EQ(r.similar.size(), 1u);
  ASSERT_EQ(r.similar[0].others.size(), 1u);
  EXPECT_EQ(r.similar[0].others[0].relation, "extends");
  EXPECT_EQ(r.similar[0].others[0].diff_tail, "...x");
  EXPECT_TRUE(r.truncated);
}

}  // namespace
}  // namespace kst::desktop::dedupe
