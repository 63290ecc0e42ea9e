/*
 * Checks the rules that decide which clips of a listing belong to this device, which are pinned,
 * and which some other member still needs. The functions work on plain names, maps and times given
 * to them, so no folder, store or clock is involved. Their results feed one another: markers give
 * the pinned names that are dropped from the candidates, and recent member states have the form
 * that the check for wanted clips takes.
 */
#include "core/sync/selection_rules.hpp"

#include <gtest/gtest.h>

namespace kst::sync {
namespace {

const std::string kOwn = "0a1b2c3d";
const std::string kOther = "99887766";

TEST(SelectionRules, ListingNames) {
  const std::string own_clip = "1700000000000-" + kOwn + "-00ff.kst";
  const std::string other_clip = "1700000000001-" + kOther + "-0001.kst";
  const std::vector<std::string> listing = {"a.pin", ".pin", "x.del", own_clip, other_clip, own_clip + ".pin", "junk"};
  // A marker's name is whatever stands before ".pin", clip or not, so a bare ".pin" gives an empty
  // name.
  EXPECT_EQ(pinned_names_from_markers(listing), (NameSet{"a", "", own_clip}));
  const auto all = clip_files_with_seq(listing);
  // The marker of own_clip contains a full clip name but does not end in ".kst", so it is not
  // counted as a clip.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1], (ClipFileEntry{1700000000001, other_clip}));
  auto own = own_clip_files(listing, kOwn);
  EXPECT_EQ(own, (std::vector<ClipFileEntry>{{1700000000000, own_clip}}));
  EXPECT_EQ(own_clip_names(all, kOwn), std::vector<std::string>{own_clip});
  drop_pinned_candidates(own, pinned_names_from_markers(listing));
  EXPECT_TRUE(own.empty());
  EXPECT_EQ(member_ids_except_self({kOwn, kOther, "11111111"}, kOwn), (std::vector<std::string>{kOther, "11111111"}));
}

TEST(SelectionRules, MembersCountWithinNinetyDays) {
  // This must be larger than the 90 days, 7'776'000'000 ms, or the unsigned subtractions below
  // would wrap.
  const std::uint64_t now = 10'000'000'000;
  store::VersionVector vv;
  vv["aaaaaaaa"].contiguous = 3;
  const std::map<std::string, StoredPeerState, std::less<>> stored = {
      {"m-edge", {now - kMemberStateMaxAgeMs, vv}},
      {"m-over", {now - kMemberStateMaxAgeMs - 1, vv}},
      {"m-never", {0, vv}},
      {"m-empty", {now - 5, store::VersionVector{}}},
      {"m-book", {now - kMemberStateMaxAgeMs - 1000, vv}},
  };
  // The peer book saw m-book a second ago.
  const std::map<std::string, std::uint64_t> book = {{"m-book", now - 1000}};
  // The later of the stored time and the peer book's time counts. An age of exactly the limit is
  // still recent and one millisecond more is not; m-book is too old in the stored state, but the
  // book brings it back with its stored vector.
  auto states = recent_member_states({"m-edge", "m-over", "m-never", "m-empty", "m-book"}, stored, book, now,
                                     kMemberStateMaxAgeMs);
  ASSERT_EQ(states.size(), 3u);  // m-edge, m-empty, m-book
  EXPECT_EQ(states[0], vv);
  // m-empty is recent but has reported nothing, so it keeps its place as an unknown state and is
  // not left out.
  EXPECT_FALSE(states[1].has_value());
  EXPECT_EQ(states[2], vv);
}

TEST(SelectionRules, ClipsStillWantedByAMember) {
  const std::uint64_t now = 2'000'000'000'000;
  const std::string held = std::to_string(now - 1000) + "-" + kOwn + "-0001.kst";
  const std::string lacking = std::to_string(now - 1000) + "-" + kOwn + "-0002.kst";
  const std::string unindexed = std::to_string(now - 1000) + "-" + kOwn + "-0003.kst";
  const std::vector<ClipFileEntry> candidates = {{now - 1000, held}, {now - 1000, lacking}, {now - 1000, unindexed}};
  const ClipIndex index = {{held, {kOwn, 1}}, {lacking, {kOwn, 2}}};
  store::VersionVector member;
  member[kOwn].contiguous = 1;
  // The member has everything up to sequence 1, so it holds the first clip and lacks the second.
  // The third has no index entry, so nothing shows that the member has it, and it counts as
  // wanted.
  EXPECT_EQ(clips_still_wanted(candidates, index, {}, {member}, now, kMemberStateMaxAgeMs),
            (NameSet{lacking, unindexed}));
  // Without members there is nobody to keep a clip for.
  EXPECT_TRUE(clips_still_wanted(candidates, index, {}, {}, now, kMemberStateMaxAgeMs).empty());
}

}  // namespace
}  // namespace kst::sync
