/*
 * Checks the dedupe report in three steps: its JSON form, its assembly from ready-made groups and
 * cards, and a full scan of stored clips. In the scan tests put stores a clip and returns its row,
 * and scan sorts such rows newest first and hands them to the scanner with the fixture's opener,
 * ids and clock. The ids map has to be filled before the scan, and progress collects each
 * callback.
 */
#include "desktop/dedupe/dedupe_report.hpp"

#include <gtest/gtest.h>

#include "core/history/clip_rows.hpp"
#include "core/json/record.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"

namespace kst::desktop::dedupe {
namespace {

// A default report still writes each key, with empty arrays, zeros and false, so a reader need not
// handle absent keys.
TEST(DedupeReport, WritesItsFourteenKeysInOrder) {
  const auto json = json::record_encode_checked(DedupeReport{});
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"identical":[],"identicalMore":0,"identicalRemovableTotal":0,"identicalRemoveKeys":[],"similar":[],)"
            R"("similarMore":0,"scanned":0,"skippedFiles":0,"skippedText":0,"truncated":false,"tookMs":0,)"
            R"("loadMs":0,"decodeMs":0,"hashMs":0})");
  // In a member, id and diffTail are the fields that may be unknown, and they are then written as
  // null.
  DedupeMember c;
  c.relation = "similar";
  EXPECT_EQ(json::record_encode(c),
            R"({"key":"","id":null,"ts":0,"device":"","pinned":false,"mime":"","preview":"","len":0,"score":0,)"
            R"("relation":"similar","diffTail":null})");
}

TEST(DedupeReport, ShowsTwoHundredGroupsAndListsEveryKey) {
  std::vector<kst::dedupe::IdenticalGroup> groups;
  std::unordered_map<std::string, DedupeCard> cards;
  // One group more than the report shows, so group 200 falls past the limit while group 7, the one
  // without a card, lies inside it.
  for (int g = 0; g < 201; ++g) {
    const std::string k = "k" + std::to_string(g), o = "o" + std::to_string(g);
    groups.push_back({k, {o}});
    if (g != 7) cards[k] = DedupeCard{k};  // group 7's kept clip has no card
    cards[o] = DedupeCard{o};
  }
  kst::dedupe::SimilarScanResult similar;
  // The key "missing" has no card, so that member is dropped from the group while "o1" stays.
  similar.groups.push_back({"k1",
                            {{"o1", "...x", kst::dedupe::SimilarRelation::kContainedIn, 60},
                             {"missing", std::nullopt, kst::dedupe::SimilarRelation::kSimilar, 50}}});
  similar.truncated = true;
  DedupeReport r;
  dedupe_report_assemble(r, groups, similar, cards);
  EXPECT_EQ(r.identical.size(), 199u);  // 200 places, one of them left out
  // 201 groups less 200 places gives 1. The group left out for its missing card is not counted
  // here.
  EXPECT_EQ(r.identical_more, 1u);
  EXPECT_EQ(r.identical_removable_total, 201u);
  // The key list is not cut with the groups: it also holds the copy from group 7 and the one from
  // group 200, which are not shown.
  ASSERT_EQ(r.identical_remove_keys.size(), 201u);
  EXPECT_EQ(r.identical_remove_keys.back(), "o200");
  ASSERT_EQ(r.similar.size(), 1u);
  ASSERT_EQ(r.similar[0].others.size(), 1u);
  // The relation is told from the kept clip's side: a member contained in the keeper is written as
  // "extends".
  EXPECT_EQ(r.similar[0].others[0].relation, "extends");
  EXPECT_EQ(r.similar[0].others[0].diff_tail, "...x");
  EXPECT_TRUE(r.truncated);
}

class DedupeScanTest : public test::HistoryFixture {
 protected:
  // Stores a clip and answers its row as the scan is handed it.
  kst::history::ClipRow put(std::uint64_t ts, std::string_view mime, std::string_view payload, bool pinned = false) {
    auto store = open();
    auto clip = history::test_support::sealed_payload(
        ts, mime, ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
        static_cast<unsigned>(ts));
    kst::history::history_insert_clip(store, clip.name, static_cast<std::int64_t>(ts), clip.raw, false, false);
    // The pinned flag is not passed to the insert; it reaches the scan through this row only.
    return {clip.name, ts, pinned, std::nullopt, std::string(mime)};
  }
  // Takes the rows by value, so sorting them leaves the caller's order alone. The tests depend on
  // that, since they index their own list after the scan.
  DedupeReport scan(std::vector<kst::history::ClipRow> rows, std::uint8_t threshold) {
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.ts > b.ts; });
    auto store = open();
    return dedupe_scan_history(
        rows, store, opener, ids, threshold,
        [this](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); }, clock);
  }
  history::KeyringClipOpener opener{history::test_support::fixture_keyring()};
  std::unordered_map<std::string, std::uint64_t> ids;
  // Never cleared between scans, so a test that scans twice has to check it before the second run.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  ManualClock clock{1'700'000'000'000};
};

TEST_F(DedupeScanTest, HistoryClipsBecomeTheFindersGroupsAndCards) {
  const std::string long_text(100, 'w');
  // The times run from 1, so rows[i] has time i + 1, and a higher index means a newer clip.
  std::vector<kst::history::ClipRow> rows = {
      put(1, "text/plain", "same words", true),  // the oldest, pinned: kept
      put(2, "text/plain", "same words"),
      put(3, "text/plain", "same words"),
      put(4, "text/html", "same words"),  // another text type: not identical
      put(5, "image/png", "not really a png"),
      put(6, "image/png", "not really a png"),
      put(7, "application/x-kestralon-file", "x"),
      put(8, "text/plain", long_text),
      put(9, "text/plain", long_text + " and a little more"),
  };
  kst::history::ClipRow unopened{"10-0a1b2c3d-000a.kst", 10, false, std::nullopt, "text/plain"};  // no row stored
  rows.push_back(unopened);
  // Only this clip gets an id; the others have no entry and are reported without one.
  ids[rows[2].name] = 77;

  const auto r = scan(rows, 0);
  // Ten rows less the file and the one that cannot be opened.
  EXPECT_EQ(r.scanned, 8u);
  EXPECT_EQ(r.skipped_files, 1u);
  ASSERT_EQ(r.identical.size(), 2u);
  // Newest keeper first: the images, then the pinned text with both copies.
  EXPECT_EQ(r.identical[0].keep.key, rows[5].name);
  EXPECT_EQ(r.identical[1].keep.key, rows[0].name);
  // The HTML clip with the same words is not among them, and the copies are listed newest first.
  ASSERT_EQ(r.identical[1].remove.size(), 2u);
  EXPECT_EQ(r.identical[1].remove[0].key, rows[2].name);
  EXPECT_EQ(r.identical[1].remove[0].id, 77u);
  EXPECT_EQ(r.identical[1].keep.id, std::nullopt);
  EXPECT_EQ(r.identical[1].keep.device, "0a1b2c3d");
  EXPECT_EQ(r.identical[1].keep.preview, "same words");
  // A clip that is not text gets its type and size as preview; "not really a png" is 16 bytes
  // long.
  EXPECT_EQ(r.identical[0].keep.preview, "[image/png - 16 bytes]");
  // The keys follow the order of the groups: the image copy first, then the two text copies,
  // newest first.
  EXPECT_EQ(r.identical_remove_keys, (std::vector<std::string>{rows[4].name, rows[2].name, rows[1].name}));
  EXPECT_TRUE(r.similar.empty());
  EXPECT_FALSE(r.truncated);
  // Progress is called once for each row, with the file and the unopened clip included, so it ends
  // at 10 while scanned is 8.
  ASSERT_EQ(progress.size(), rows.size());
  EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{10, 10}));

  // With a threshold the texts are also compared: the longer text is kept over the one it extends
  // (the equal texts form a group of their own).
  const auto similar = scan(rows, 80);
  // Looks the group up by its keeper, because the equal texts form a similar group too and the
  // order is not what is tested.
  auto group = std::find_if(similar.similar.begin(), similar.similar.end(),
                            [&](const DedupeGroup& g) { return g.keep.key == rows[8].name; });
  ASSERT_NE(group, similar.similar.end());
  ASSERT_EQ(group->others.size(), 1u);
  EXPECT_EQ(group->others[0].key, rows[7].name);
  EXPECT_EQ(group->others[0].relation, "extends");
  // A preview holds the first 80 characters and then three dots.
  EXPECT_EQ(group->keep.preview, long_text.substr(0, 80) + "...");
}

}  // namespace
}  // namespace kst::desktop::dedupe
