/*
 * Exercises the clip table of the history from the first insert to the seed for other devices.
 * `history_insert_clip` stores a sealed file under its name unless a row or a deletion already
 * claims it, and keeps the withheld names in step. The page readers walk the rows newest first
 * with a cursor of time and name and filter them by audience, while the scan and seed readers pick
 * the newest clips together with their files. Effects are checked on the rows, on `file->withheld`
 * and on the `pending` queue.
 */
#include "core/history/clip_rows.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "core/history/clip_markers.hpp"
#include "tests/support/history_fixture.hpp"

namespace kst::history {
namespace {

using test::sealed_clip;

class ClipRows : public test::HistoryFixture {
 protected:
  HistoryStore s = open();
  std::vector<std::string> names_of(const std::vector<ClipRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
  }
};

TEST_F(ClipRows, InsertKeepsTheFirstRowAndReadsTheContentTypeFromTheHeader) {
  const auto clip = sealed_clip(1000, "image/png", 40);
  // The last two flags are sensitive and local-only, in that order. Local-only alone is enough to
  // withhold the name.
  history_insert_clip(s, clip.name, 1000, clip.raw, false, true);
  EXPECT_TRUE(file->withheld.is_withheld(clip.name));
  history_delete_clip(s, clip.name);
  EXPECT_FALSE(file->withheld.is_withheld(clip.name));
  history_insert_clip(s, clip.name, 1000, clip.raw, false, false);
  // The same name again, now claiming local-only and another time: nothing changes.
  history_insert_clip(s, clip.name, 5, clip.raw, false, true);
  // The ignored duplicate must not touch the set: marking the name local-only would hide a shared
  // clip from the other devices.
  EXPECT_FALSE(file->withheld.is_withheld(clip.name));
  auto rows = test::seed_rows(s, 10);
  ASSERT_EQ(rows.size(), 1u);
  // No content type is passed to the insert, so `image/png` can only come from the header inside
  // the sealed bytes.
  EXPECT_EQ(rows[0], (ClipRow{clip.name, 1000, false, std::nullopt, "image/png"}));
  EXPECT_EQ(history_total_bytes(s), clip.raw.size());
  EXPECT_EQ(*history_clip_raw(s, clip.name), std::optional<Bytes>(clip.raw));
  history_set_saved_path(s, clip.name, "/tmp/x.png");
  EXPECT_EQ(test::seed_rows(s, 1)[0].saved_path, "/tmp/x.png");
}

TEST_F(ClipRows, ALargeClipLeavesTheConnectionsCacheEmptyAndReadsBackWhole) {
  const auto clip = sealed_clip(1000, "image/png", 3 << 20);
  history_insert_clip(s, clip.name, 1000, clip.raw, false, false);
  int used = 0, high = 0;
  // Measured before the clip is queried, as reading its row could load pages into the cache again.
  // The limit of 256 KiB is a twelfth of the 3 MiB asked for above.
  ASSERT_EQ(sqlite3_db_status(s.db.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &high, 0), SQLITE_OK);
  EXPECT_LT(used, 256 << 10);
  EXPECT_EQ(names_of(test::seed_rows(s, 10)), std::vector<std::string>{clip.name});
  EXPECT_EQ(*history_clip_raw(s, clip.name), std::optional<Bytes>(clip.raw));
}

TEST_F(ClipRows, AClipDeletedOnThisDeviceIsNeverStoredAgainEvenAfterClearingAll) {
  const auto gone = sealed_clip(1000, "text/plain");
  const auto everywhere = sealed_clip(2000, "text/plain");
  marker_events_record(s, gone.name, kMarkerLocalDel, 10);
  marker_events_record(s, everywhere.name, kMarkerDel, 10);
  // Clearing removes the rows but not the record of deletions, which is what turns away the insert
  // that follows.
  history_clear_all(s);
  history_insert_clip(s, gone.name, 1000, gone.raw, true, false);
  EXPECT_TRUE(history_clip_names(s).empty());
  // A refusal is not a failure: if it were queued for retry, the deleted clip could come back.
  EXPECT_TRUE(s.pending->lock()->empty());
  EXPECT_TRUE(file->withheld.is_withheld(everywhere.name));
}

TEST_F(ClipRows, AFailedInsertOfASensitiveClipIsLoggedAndQueuedAPlainOneLeavesNoTrace) {
  // Without its table each insert fails inside SQLite, with the text that the log line below
  // repeats.
  ASSERT_TRUE(s.db.exec("ALTER TABLE clips RENAME TO clips_away").ok());
  const auto plain = sealed_clip(1000, "text/plain");
  const auto local = sealed_clip(2000, "text/plain");
  history_insert_clip(s, plain.name, 1000, plain.raw, false, false);
  EXPECT_FALSE(log->contains("error: "));
  EXPECT_TRUE(s.pending->lock()->empty());
  history_insert_clip(s, local.name, 2000, local.raw, false, true);
  EXPECT_TRUE(log->contains("error: storing a sensitive clip in history failed, will retry: no such table: clips"));
  EXPECT_TRUE(file->withheld.is_withheld(local.name));  // withheld although no row exists
  auto pending = s.pending->lock();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].name, local.name);
  EXPECT_TRUE((*pending)[0].local_only);
  // Local-only alone is enough for the error line and the retry, yet the queued entry keeps the
  // two flags apart.
  EXPECT_FALSE((*pending)[0].sensitive);
}

TEST_F(ClipRows, KeysetPagesOverOneTimeGiveEveryRowOnce) {
  std::set<std::string> all;
  {
    auto tx = sqlite::Transaction::begin(s.db);
    for (unsigned i = 0; i < 250; ++i) all.insert(add(s, 7000, "text/plain", 16, i));
    ASSERT_TRUE(tx->commit().ok());
  }
  std::vector<std::size_t> sizes;
  std::vector<std::string> seen;
  std::optional<PageCursor> cursor;
  for (;;) {
    auto page = history_list_page(s, cursor, 100, ClipAudience::kThisDevice);
    sizes.push_back(page.size());
    for (auto& r : page) seen.push_back(r.name);
    // A short page marks the end: 250 rows come as 100, 100 and 50. An exact multiple of 100 would
    // take one more, empty page.
    if (page.size() < 100) break;
    // Time alone could not resume here, as all rows share 7000; the name breaks the tie and
    // prevents repeats and gaps.
    cursor = PageCursor{page.back().ts, page.back().name};
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));  // name descending
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), all);
  EXPECT_EQ(seen.size(), all.size());
}

TEST_F(ClipRows, ReadersLeaveOutWhatTheirAudienceMustNotSee) {
  const auto plain = add(s, 1000);
  const auto del = add(s, 2000);
  const auto local = sealed_clip(3000, "text/plain");
  history_insert_clip(s, local.name, 3000, local.raw, false, true);
  const auto hidden = add(s, 4000);
  marker_events_record(s, del.c_str(), kMarkerDel, 1);
  file->withheld.add_deleted(hidden);  // a sensitive clip whose deletion could not be recorded
  const auto mine = names_of(history_list_page(s, std::nullopt, 10, ClipAudience::kThisDevice));
  // Deleted names are hidden from both audiences, local-only ones just from the other devices.
  EXPECT_EQ(mine, (std::vector<std::string>{local.name, plain}));
  const auto theirs = names_of(history_list_page(s, std::nullopt, 10, ClipAudience::kOtherDevices));
  EXPECT_EQ(theirs, (std::vector<std::string>{plain}));
  EXPECT_FALSE(history_visible_clip(s, del, ClipAudience::kThisDevice));
  EXPECT_FALSE(history_visible_clip(s, hidden, ClipAudience::kThisDevice));
  EXPECT_TRUE(history_visible_clip(s, local.name, ClipAudience::kThisDevice));
  EXPECT_FALSE(history_visible_clip(s, local.name, ClipAudience::kOtherDevices));
  const auto texts = history_text_clips_page(s, 10, std::nullopt, ClipAudience::kOtherDevices);
  EXPECT_EQ(texts.clips.size(), 1u);
  EXPECT_EQ(texts.rows_read, 4u);  // the withheld rows were read too
  // The row readers of the sync loop still see rows with a "del" marker.
  EXPECT_EQ(names_of(test::seed_rows(s, 3)), (std::vector<std::string>{del, local.name, hidden}));
  EXPECT_EQ(history_clip_names(s).size(), 4u);
}

// Withheld rows inside a page are read past: a page is short only at the end of the history.
TEST_F(ClipRows, APageReadsPastWithheldRowsUntilItIsFull) {
  std::vector<std::string> shared;
  for (std::uint64_t ts = 1; ts <= 3; ++ts) shared.push_back(add(s, ts * 1000));
  // The withheld rows are the newest, so a page of two for other devices meets three of them
  // before the first row it may return. Fetching two rows and filtering once would give an empty
  // page, which a caller would take for the end.
  for (std::uint64_t ts = 4; ts <= 6; ++ts) {
    const auto local = sealed_clip(ts * 1000, "text/plain");
    history_insert_clip(s, local.name, static_cast<std::int64_t>(ts * 1000), local.raw, false, true);
  }
  const auto page = history_list_page(s, std::nullopt, 2, ClipAudience::kOtherDevices);
  EXPECT_EQ(names_of(page), (std::vector<std::string>{shared[2], shared[1]}));
  const auto rest = history_list_page(s, PageCursor{page.back().ts, page.back().name}, 2, ClipAudience::kOtherDevices);
  EXPECT_EQ(names_of(rest), (std::vector<std::string>{shared[0]}));
}

TEST_F(ClipRows, TextPagesMatchTheTypeInAnyCaseAndGoOnAfterTheCursor) {
  add(s, 1, "TEXT/html");
  add(s, 2, "image/png");
  add(s, 3, "text/plain");
  add(s, 4, "text/plain");
  const auto first = history_text_clips_page(s, 1, std::nullopt, ClipAudience::kThisDevice);
  ASSERT_EQ(first.clips.size(), 1u);
  EXPECT_EQ(first.clips[0].first.ts, 4u);
  ASSERT_TRUE(first.next);
  auto page = history_text_clips_page(s, 2, first.next, ClipAudience::kThisDevice);
  ASSERT_EQ(page.clips.size(), 2u);
  EXPECT_EQ(page.clips[0].first.ts, 3u);
  EXPECT_EQ(page.clips[1].first.ts, 1u);
  EXPECT_FALSE(page.clips[1].second.empty());
  EXPECT_TRUE(page.next);  // a full page: the history may hold more
  // The page before was full but took the last text row, so this call reads nothing and leaves
  // `next` empty, which is what stops a reading loop.
  const auto end = history_text_clips_page(s, 2, page.next, ClipAudience::kThisDevice);
  EXPECT_EQ(end.rows_read, 0u);
  EXPECT_FALSE(end.next);
}

// Keyset pages of any size give the rows one offset query gives, equal times ordered by name.
TEST_F(ClipRows, TextPagesOfAnySizeListTheSameRowsAsOneOffsetQuery) {
  // Integer division puts up to three rows on each time, and every fifth row is an image: 5 of 23,
  // leaving 18 text rows. Page size 18 therefore ends exactly on the last row, sizes 1 and 2 split
  // rows of equal time, and 50 takes all at once.
  for (unsigned i = 0; i < 23; ++i) add(s, 1000 + (i / 3) * 7, i % 5 == 0 ? "image/png" : "text/plain", 16, i);
  std::vector<std::string> want;
  {
    auto st = s.db.prepare("SELECT name FROM clips WHERE mime LIKE 'text/%' ORDER BY ts DESC, name DESC").value();
    while (st.step().value()) want.push_back(st.column_text(0).value());
  }
  for (std::uint64_t size : {1u, 2u, 5u, 18u, 50u}) {
    std::vector<std::string> got;
    std::optional<RowCursor> after;
    do {
      auto page = history_text_clips_page(s, size, after, ClipAudience::kThisDevice);
      for (const auto& [row, raw] : page.clips) got.push_back(row.name);
      after = page.next;
    } while (after);
    EXPECT_EQ(got, want) << "pages of " << size;
  }
}

TEST_F(ClipRows, RowsThatDoNotReadAreSkippedAndANonBlobRawIsAnError) {
  EXPECT_EQ(history_total_bytes(s), 0u);
  // SQLite stores text in a BLOB column and a blob in a TEXT one, so these rows go in. Time -5
  // reads as 0. Row `c` is still listed, because listing does not depend on its file, while
  // fetching that file fails.
  ASSERT_TRUE(s.db.exec("INSERT INTO clips (name, ts, raw) VALUES ('a', -5, x'00');"
                        "INSERT INTO clips (name, ts, raw, mime) VALUES ('b', 6, 'text raw', x'07');"
                        "INSERT INTO clips (name, ts, raw) VALUES ('c', 7, 'text raw')")
                  .ok());
  auto rows = test::seed_rows(s, 10);
  ASSERT_EQ(rows.size(), 2u);  // "b" has a blob for its content type
  EXPECT_EQ(rows[0].name, "a");
  EXPECT_EQ(rows[0].ts, 0u);
  EXPECT_EQ(*history_clip_raw(s, "missing"), std::nullopt);
  EXPECT_FALSE(history_clip_raw(s, "c").ok());
}

// The seed's scan: the newest rows only, oldest first with equal times in name order, each with
// its own file, in runs that end at the row count or after the file that spends the byte budget.
TEST_F(ClipRows, TheSeedScanReadsTheNewestRowsOldestFirstWithTheirFiles) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < 1100; ++i) names.push_back(add(s, 1000 + i / 2, "text/plain", 16 + i % 7, i));  // two a time
  // Runs the scan until an empty run, its only stop signal, and compares each file with the one
  // stored under the same name, so a row paired with another row's bytes would show.
  const auto scanned = [&](std::uint64_t limit, std::size_t rows, std::size_t bytes) {
    std::vector<std::vector<std::string>> runs;
    auto scan = ClipSeedScan::open(s, limit);
    EXPECT_TRUE(scan.ok());
    if (!scan) return runs;
    for (auto run = scan->next(rows, bytes); !run.empty(); run = scan->next(rows, bytes)) {
      runs.emplace_back();
      for (const auto& clip : run) {
        runs.back().push_back(clip.row.name);
        const auto stored = history_clip_raw(s, clip.row.name);
        EXPECT_TRUE(stored.ok() && stored->has_value() && clip.raw == **stored) << clip.row.name;
      }
    }
    return runs;
  };
  std::vector<std::string> by_time_and_name = names;
  std::sort(by_time_and_name.begin(), by_time_and_name.end(), [](const std::string& a, const std::string& b) {
    const auto ts = [](const std::string& n) { return std::stoull(n.substr(0, n.find('-'))); };
    return ts(a) != ts(b) ? ts(a) < ts(b) : a < b;
  });
  // The newest 1,001, cut between two rows of one time, in runs of 256.
  const auto newest = scanned(1001, 256, std::size_t{1} << 30);
  ASSERT_EQ(newest.size(), 4u);
  std::vector<std::string> flat;
  for (const auto& run : newest) flat.insert(flat.end(), run.begin(), run.end());
  EXPECT_EQ(flat, std::vector<std::string>(by_time_and_name.end() - 1001, by_time_and_name.end()));
  // `rows()` is known at opening, before a run is read, and is the smaller of the limit and the
  // rows present.
  EXPECT_EQ(ClipSeedScan::open(s, 1001)->rows(), 1001u);
  // More than the history holds: all of it; none wanted: nothing.
  EXPECT_EQ(scanned(5000, 2000, std::size_t{1} << 30).front(), by_time_and_name);
  EXPECT_EQ(ClipSeedScan::open(s, 5000)->rows(), 1100u);
  EXPECT_TRUE(scanned(0, 10, 10).empty());
  // A byte budget ends a run after the file that spends it, never before the first.
  const auto one_each = scanned(3, 10, 1);
  EXPECT_EQ(one_each.size(), 3u);
  EXPECT_EQ(one_each.front().size(), 1u);
}

TEST_F(ClipRows, SeedingTakesTheNewestSharedClipsThenTheOtherPinnedOnes) {
  add(s, 5, "text/plain");
  add(s, 4, "text/plain");
  const auto old_pinned = add(s, 1, "text/plain");
  history_set_pinned(s, old_pinned, true);
  const auto local = sealed_clip(9, "text/plain");
  history_insert_clip(s, local.name, 9, local.raw, false, true);
  // Pinning does not override local-only: this clip is the newest of all, yet it neither goes out
  // nor uses up a place.
  history_set_pinned(s, local.name, true);
  const auto deleted = add(s, 8, "text/plain");
  marker_events_record(s, deleted, kMarkerDel, 1);
  // The limit of 3 covers times 8, 5 and 4. The clip at 8 is deleted, so 5 and 4 go out, and the
  // pinned one at 1 follows although it is older than those three.
  auto seed = history_clips_for_seed(s, 3);
  std::vector<std::pair<std::uint64_t, bool>> got;
  for (const auto& c : seed) got.emplace_back(std::stoull(c.name), c.pinned);
  // The deleted clip took a place among the newest three but never goes out.
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, bool>>{{5, false}, {4, false}, {1, true}}));
}

}  // namespace
}  // namespace kst::history
