#include "core/store/version_vector.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::store {
namespace {

DeviceProgress prog(std::uint64_t c, std::vector<std::uint64_t> g, std::uint64_t h) { return {c, std::move(g), h}; }

TEST(VersionVector, RecordingFillsGapsAndAdvances) {
  VersionVector vv;
  ASSERT_TRUE(version_vector_record(vv, "d", 0).ok());
  EXPECT_TRUE(vv.empty());
  ASSERT_TRUE(version_vector_record(vv, "d", 3).ok());
  EXPECT_EQ(vv["d"], prog(0, {1, 2}, 3));
  ASSERT_TRUE(version_vector_record(vv, "d", 1).ok());
  EXPECT_EQ(vv["d"], prog(1, {2}, 3));
  ASSERT_TRUE(version_vector_record(vv, "d", 2).ok());
  EXPECT_EQ(vv["d"], prog(3, {}, 3));
  ASSERT_TRUE(version_vector_record(vv, "d", 2).ok());  // at or below contiguous: nothing
  EXPECT_EQ(vv["d"], prog(3, {}, 3));

  VersionVector five;
  ASSERT_TRUE(version_vector_record(five, "d", 5).ok());
  EXPECT_EQ(five["d"], prog(0, {1, 2, 3, 4}, 5));
  for (std::uint64_t s : {3, 1, 4, 2}) ASSERT_TRUE(version_vector_record(five, "d", s).ok());
  EXPECT_EQ(five["d"], prog(5, {}, 5));
  EXPECT_EQ(version_vector_encode(five), "{\"d\":{\"contiguous\":5,\"gaps\":[],\"highest\":5}}");
}

TEST(VersionVector, RefusesASequenceFarAboveTheHighest) {
  VersionVector vv;
  ASSERT_TRUE(version_vector_record(vv, "d", 10).ok());
  auto far = version_vector_record(vv, "d", 10 + kMaxGapOpening + 1);
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(vv["d"], prog(0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 10));  // unchanged
  EXPECT_FALSE(version_vector_record(vv, "new", std::uint64_t{1} << 63).ok());
  EXPECT_EQ(vv.count("new"), 0u);
  // Far above but after a floor: the floor raised the base, so no huge gap run.
  version_vector_set_floor(vv, "e", std::uint64_t{1} << 62);
  EXPECT_TRUE(version_vector_record(vv, "e", (std::uint64_t{1} << 62) + 2).ok());
}

TEST(VersionVector, ContainsAndFloor) {
  VersionVector vv{{"d", prog(5, {7}, 10)}};
  EXPECT_FALSE(version_vector_contains(vv, "d", 0));
  EXPECT_FALSE(version_vector_contains(vv, "x", 1));
  EXPECT_TRUE(version_vector_contains(vv, "d", 6));
  EXPECT_FALSE(version_vector_contains(vv, "d", 7));
  EXPECT_FALSE(version_vector_contains(vv, "d", 11));
  version_vector_set_floor(vv, "d", 8);
  EXPECT_EQ(vv["d"], prog(8, {}, 10));
  EXPECT_TRUE(version_vector_contains(vv, "d", 9));
  EXPECT_TRUE(version_vector_contains(vv, "d", 10));
  EXPECT_EQ(version_vector_contiguous(vv, "d"), 8u);
  EXPECT_EQ(version_vector_highest_held(vv, "d"), 10u);
  EXPECT_EQ(version_vector_highest_held(vv, "none"), 0u);
}

TEST(VersionVector, MissingRuns) {
  struct Case {
    VersionVector target, source;
    std::vector<SeqRun> runs;
  };
  const std::vector<Case> cases = {
      {{}, {{"d", prog(1, {2}, 4)}}, {{"d", 1, 1}, {"d", 3, 4}}},
      {{{"d", prog(3, {}, 3)}}, {{"d", prog(3, {}, 3)}}, {}},
      {{{"a", prog(2, {4}, 5)}},
       {{"a", prog(9, {}, 9)}, {"b", prog(2, {}, 0)}},
       {{"a", 4, 4}, {"a", 6, 9}, {"b", 1, 2}}},
      {{{"a", prog(0, {1, 3}, 4)}}, {{"a", prog(0, {3}, 6)}}, {{"a", 1, 1}, {"a", 5, 6}}},
      {{{"a", prog(10, {}, 10)}}, {{"a", prog(4, {}, 0)}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_vector_missing(c.target, c.source), c.runs);
  // Huge numbers cost nothing: the work follows the gaps.
  VersionVector big{{"a", prog(std::uint64_t{1} << 62, {}, 0)}};
  EXPECT_EQ(version_vector_missing({}, big), (std::vector<SeqRun>{{"a", 1, std::uint64_t{1} << 62}}));
}

TEST(VersionVector, JsonForms) {
  auto vv = version_vector_decode("{\"d\":{\"contiguous\":5,\"gaps\":[]},\"e\":[1,[9,3,3]],\"d\":[2,[]]}");
  ASSERT_TRUE(vv.ok()) << vv.error().message();
  EXPECT_EQ((*vv)["d"], prog(2, {}, 0));  // the later entry wins
  EXPECT_EQ((*vv)["e"], prog(1, {3, 9}, 0));
  EXPECT_TRUE(version_vector_contains(*vv, "e", 1));
  auto one = version_vector_decode("{\"d\":{\"contiguous\":5,\"gaps\":[]}}");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(version_vector_highest_held(*one, "d"), 5u);
  EXPECT_TRUE(version_vector_contains(*one, "d", 5));
  EXPECT_FALSE(version_vector_contains(*one, "d", 6));

  const std::pair<const char*, const char*> errors[] = {
      {"{\"d\":{\"gaps\":[]}}", "missing field `contiguous`"},
      {"{\"d\":{\"contiguous\":1}}", "missing field `gaps`"},
      {"{\"d\":{\"contiguous\":1,\"contiguous\":1,\"gaps\":[]}}", "duplicate field `contiguous`"},
      {"{\"d\":[1]}", "invalid length 1, expected struct DeviceProgress with 3 elements"},
      {"{\"d\":7}", "invalid type: integer `7`, expected struct DeviceProgress"},
      {"[]", "invalid type: sequence, expected a map"},
  };
  for (const auto& [text, message] : errors) {
    auto r = version_vector_decode(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message().rfind(message, 0), 0u) << r.error().message();
  }
  EXPECT_EQ(json::record_encode(prog(4, {5, 6}, 8)), "{\"contiguous\":4,\"gaps\":[5,6],\"highest\":8}");
}

TEST(VersionVector, ClipWantedByPeer) {
  const VersionVector peer{{"d", prog(3, {}, 3)}};
  const std::set<std::string, std::less<>> none, excluded{"x.kst"};
  const std::uint64_t now = 10'000'000'000;
  EXPECT_FALSE(clip_wanted_by_peer("a", now - kClipMaxAgeMs, std::nullopt, none, peer, now, kClipMaxAgeMs));
  EXPECT_TRUE(clip_wanted_by_peer("a", now - kClipMaxAgeMs + 1, std::nullopt, none, peer, now, kClipMaxAgeMs));
  EXPECT_TRUE(clip_wanted_by_peer("a", now + 5, ClipOrigin{"d", 4}, none, peer, now, kClipMaxAgeMs));
  EXPECT_FALSE(clip_wanted_by_peer("a", now, ClipOrigin{"d", 3}, none, peer, now, kClipMaxAgeMs));
  EXPECT_FALSE(clip_wanted_by_peer("a", now, ClipOrigin{"d", 0}, none, peer, now, kClipMaxAgeMs));
  EXPECT_FALSE(clip_wanted_by_peer("x.kst", now, std::nullopt, excluded, peer, now, kClipMaxAgeMs));
}

}  // namespace
}  // namespace kst::store
