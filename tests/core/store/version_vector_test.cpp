#include "core/store/version_vector.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"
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
  // 9 and 10 were held already, so contiguous says so at once.
  EXPECT_EQ(vv["d"], prog(10, {}, 10));
  EXPECT_TRUE(version_vector_contains(vv, "d", 9));
  EXPECT_TRUE(version_vector_contains(vv, "d", 10));
  EXPECT_EQ(version_vector_contiguous(vv, "d"), 10u);
  EXPECT_EQ(version_vector_highest_held(vv, "d"), 10u);
  EXPECT_EQ(version_vector_highest_held(vv, "none"), 0u);
}

// A lost clip leaves the vector: inside the run from 1, at the top, in a far run, and one not held.
TEST(VersionVector, ForgettingASequenceOpensItsHole) {
  VersionVector vv{{"d", prog(5, {7}, 10)}};
  version_vector_forget(vv, "d", 3);
  EXPECT_EQ(vv["d"], prog(2, {3, 7}, 10));
  version_vector_forget(vv, "d", 10);
  EXPECT_EQ(vv["d"], prog(2, {3, 7}, 9));
  version_vector_forget(vv, "d", 7);  // not held: nothing
  version_vector_forget(vv, "x", 1);
  EXPECT_EQ(vv["d"], prog(2, {3, 7}, 9));
  EXPECT_EQ(vv.count("x"), 0u);
  VersionVector far;
  ASSERT_TRUE(version_vector_record(far, "d", 1).ok());
  ASSERT_TRUE(version_vector_record(far, "d", 900'000).ok());
  version_vector_forget(far, "d", 900'000);
  EXPECT_FALSE(version_vector_contains(far, "d", 900'000));
  EXPECT_TRUE(version_vector_contains(far, "d", 1));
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
  auto vv = device_progress_deserialize("{\"d\":{\"contiguous\":5,\"gaps\":[]},\"e\":[1,[9,3,3]],\"d\":[2,[]]}");
  ASSERT_TRUE(vv.ok()) << vv.error().message();
  EXPECT_EQ((*vv)["d"], prog(2, {}, 0));  // the later entry wins
  EXPECT_EQ((*vv)["e"], prog(1, {3, 9}, 0));
  EXPECT_TRUE(version_vector_contains(*vv, "e", 1));
  auto one = device_progress_deserialize("{\"d\":{\"contiguous\":5,\"gaps\":[]}}");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(version_vector_highest_held(*one, "d"), 5u);
  EXPECT_TRUE(version_vector_contains(*one, "d", 5));
  EXPECT_FALSE(version_vector_contains(*one, "d", 6));

  const std::pair<const char*, const char*> errors[] = {
      {"{\"d\":{\"gaps\":[]}}", "missing field `contiguous`"},
      {"{\"d\":{\"contiguous\":1}}", "missing field `gaps`"},
      {"{\"d\":{\"contiguous\":1,\"contiguous\":1,\"gaps\":[]}}", "duplicate field `contiguous`"},
      {"{\"d\":[1]}", "invalid length 1, expected struct DeviceProgress with 4 elements"},  // the fourth: "held"
      {"{\"d\":7}", "invalid type: integer `7`, expected struct DeviceProgress"},
      {"[]", "invalid type: sequence, expected a map"},
  };
  for (const auto& [text, message] : errors) {
    auto r = device_progress_deserialize(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message().rfind(message, 0), 0u) << r.error().message();
  }
  EXPECT_EQ(json::record_encode(prog(4, {5, 6}, 8)), "{\"contiguous\":4,\"gaps\":[5,6],\"highest\":8}");
}

// Gaps as a peer or a file may send them (unsorted, repeated) are settled by every reader, so the
// binary searches of the operations answer right whichever way an entry was read.
TEST(VersionVector, EveryReadOfAnEntrySortsAndDeduplicatesItsGaps) {
  const std::string entry = R"({"contiguous":0,"gaps":[5,1,3,5],"highest":6})";
  auto p = json::record_decode<DeviceProgress>(entry);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->gaps, (std::vector<std::uint64_t>{1, 3, 5}));
  const VersionVector plain{{"d", *p}};
  EXPECT_FALSE(version_vector_contains(plain, "d", 5));
  EXPECT_FALSE(version_vector_contains(plain, "d", 1));
  EXPECT_TRUE(version_vector_contains(plain, "d", 2));

  for (auto read : {&device_progress_deserialize, &device_progress_deserialize_lan}) {
    auto vv = read("{\"d\":" + entry + ",\"e\":[0,[4,2,4],4]}");
    ASSERT_TRUE(vv.ok()) << vv.error().message();
    EXPECT_EQ((*vv)["d"], prog(0, {1, 3, 5}, 6));
    EXPECT_EQ((*vv)["e"], prog(0, {2, 4}, 4));
    EXPECT_FALSE(version_vector_contains(*vv, "d", 5));
  }
  // A peer's frame that is not a vector is the LAN protocol's failure, without the reader's text.
  for (const char* bad : {"[]", "{\"d\":{\"gaps\":[]}}", "{\"d\":"}) {
    auto r = device_progress_deserialize_lan(bad);
    ASSERT_FALSE(r.ok()) << bad;
    const CoreError* e = as_core_error(r.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, CoreErrorCode::kLanProtocol);
    EXPECT_EQ(core_error_fmt(*e), "lan protocol error: peer sent an unrecognized version vector");
  }
}

// A member's clip far ahead of the rest costs one run, in memory and in its JSON; what is held
// either side of the jump is answered as before, and the member's next clips fill in below it.
TEST(VersionVector, AJumpIsOneRun) {
  VersionVector vv;
  for (std::uint64_t s = 1; s <= 20; ++s) ASSERT_TRUE(version_vector_record(vv, "c", s).ok());
  ASSERT_TRUE(version_vector_record(vv, "c", 950'000).ok());
  EXPECT_EQ(vv["c"], (DeviceProgress{20, {}, 20, {{950'000, 950'000}}}));
  EXPECT_EQ(version_vector_encode(vv), R"({"c":{"contiguous":20,"gaps":[],"highest":20,"held":[[950000,950000]]}})");
  EXPECT_TRUE(version_vector_contains(vv, "c", 950'000));
  EXPECT_FALSE(version_vector_contains(vv, "c", 21));
  EXPECT_FALSE(version_vector_contains(vv, "c", 949'999));
  EXPECT_EQ(version_vector_highest_held(vv, "c"), 950'000u);
  // A jump is measured from the top held: a million past it still counts, more does not.
  EXPECT_TRUE(version_vector_record(vv, "c", 1'950'000).ok());
  EXPECT_FALSE(version_vector_record(vv, "c", 2'950'001).ok());
  for (std::uint64_t s : {21, 22, 950'001}) ASSERT_TRUE(version_vector_record(vv, "c", s).ok());
  EXPECT_EQ(vv["c"], (DeviceProgress{22, {}, 22, {{950'000, 950'001}, {1'950'000, 1'950'000}}}));
  EXPECT_EQ(version_vector_missing({{"c", prog(30, {}, 30)}}, vv),
            (std::vector<SeqRun>{{"c", 950'000, 950'001}, {"c", 1'950'000, 1'950'000}}));
  EXPECT_EQ(version_vector_missing(vv, {{"c", prog(30, {}, 30)}}), (std::vector<SeqRun>{{"c", 23, 30}}));
  auto back = device_progress_deserialize(version_vector_encode(vv));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, vv);
  // Set to a floor above the jump, the entry is whole again.
  version_vector_set_floor(vv, "c", 2'000'000);
  EXPECT_EQ(vv["c"], prog(2'000'000, {}, 2'000'000));
}

// A vector written before holes were kept as runs (one number per skipped sequence, as a clip
// store file or a peer's stored vector may hold it) reads as the same holdings in the short form.
TEST(VersionVector, ALongListOfGapsReadsAsRuns) {
  std::string gaps;
  for (std::uint64_t g = 21; g < 950'000; ++g) gaps += (gaps.empty() ? "" : ",") + std::to_string(g);
  const std::string old = R"({"c":{"contiguous":20,"gaps":[)" + gaps +
                          R"(],"highest":950000},"d":{"contiguous":4,"gaps":[6],"highest":7}})";
  auto vv = device_progress_deserialize(old);
  ASSERT_TRUE(vv.ok()) << vv.error().message();
  EXPECT_EQ(vv->at("c"), (DeviceProgress{20, {}, 20, {{950'000, 950'000}}}));
  EXPECT_EQ(vv->at("d"), prog(4, {6}, 7));
  auto listed = json::record_decode<VersionVector>(old);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(version_vector_compact(*listed));
  EXPECT_EQ(*listed, *vv);
  EXPECT_FALSE(version_vector_compact(*listed));

  // A peer's stored vector keeps every hole it had, however many: what it lacks is not rounded up.
  std::string alternate;
  for (std::uint64_t g = 2; g <= 2 * (kGapRunsMax + 100); g += 2)
    alternate += (alternate.empty() ? "" : ",") + std::to_string(g);
  auto peer = device_progress_deserialize(R"({"p":{"contiguous":1,"gaps":[)" + alternate + R"(],"highest":)" +
                                          std::to_string(2 * (kGapRunsMax + 100) + 1) + "}}");
  ASSERT_TRUE(peer.ok()) << peer.error().message();
  EXPECT_EQ(device_progress_spans(peer->at("p")).size(), kGapRunsMax + 101);
  EXPECT_FALSE(version_vector_contains(*peer, "p", 2));
  EXPECT_TRUE(version_vector_contains(*peer, "p", 3));
}

// Holes past the bound: the smallest (the lowest of equal ones) count as held, so a member that
// leaves a hole after every clip grows its entry to the bound and no further, and a jump's big hole
// stays.
TEST(VersionVector, HolesAreBounded) {
  VersionVector vv;
  ASSERT_TRUE(version_vector_record(vv, "c", 1).ok());
  ASSERT_TRUE(version_vector_record(vv, "c", 500'000).ok());
  for (std::uint64_t s = 500'002; s < 500'002 + 2 * (kGapRunsMax + 10); s += 2)
    ASSERT_TRUE(version_vector_record(vv, "c", s).ok());
  const auto spans = device_progress_spans(vv["c"]);
  ASSERT_EQ(spans.size(), kGapRunsMax + 1);
  EXPECT_EQ(spans[0], (SeqSpan{1, 1}));
  EXPECT_EQ(spans[1].first, 500'000u);                     // the jump's hole is kept
  EXPECT_TRUE(version_vector_contains(vv, "c", 500'001));  // the lowest small holes were given up
  EXPECT_FALSE(version_vector_contains(vv, "c", 500'000 + 2 * (kGapRunsMax + 10) - 1));
  EXPECT_LT(version_vector_encode(vv).size(), 20'000u);

  // A hole before the first run counts too, and the form lists at most kListedGapsMax holes.
  const DeviceProgress p = device_progress_from_spans({{3, 3}, {5, 5}, {700, 700}}, 1);
  EXPECT_EQ(device_progress_spans(p), (std::vector<SeqSpan>{{1, 5}, {700, 700}}));
  EXPECT_EQ(p, (DeviceProgress{5, {}, 5, {{700, 700}}}));
  std::vector<SeqSpan> many;
  for (std::uint64_t s = 2; s <= 2 * (kListedGapsMax + 5); s += 2) many.emplace_back(s, s);
  const DeviceProgress q = device_progress_from_spans(many);
  EXPECT_EQ(q.gaps.size(), kListedGapsMax);
  EXPECT_EQ(device_progress_spans(q), many);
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
