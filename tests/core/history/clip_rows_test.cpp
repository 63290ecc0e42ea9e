#include "core/history/clip_rows.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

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
  history_insert_clip(s, clip.name, 1000, clip.raw, false, true);
  EXPECT_TRUE(file->withheld.is_withheld(clip.name));
  history_delete_clip(s, clip.name);
  EXPECT_FALSE(file->withheld.is_withheld(clip.name));
  history_insert_clip(s, clip.name, 1000, clip.raw, false, false);
  // The same name again, now claiming local-only and another time: nothing changes.
  history_insert_clip(s, clip.name, 5, clip.raw, false, true);
  EXPECT_FALSE(file->withheld.is_withheld(clip.name));
  auto rows = history_recent_clips(s, 10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (ClipRow{clip.name, 1000, false, std::nullopt, "image/png"}));
  EXPECT_EQ(history_total_bytes(s), clip.raw.size());
  EXPECT_EQ(*history_clip_raw(s, clip.name), std::optional<Bytes>(clip.raw));
  history_set_saved_path(s, clip.name, "/tmp/x.png");
  EXPECT_EQ(history_recent_clips(s, 1)[0].saved_path, "/tmp/x.png");
}

TEST_F(ClipRows, ALargeClipLeavesTheConnectionsCacheEmptyAndReadsBackWhole) {
  const auto clip = sealed_clip(1000, "image/png", 3 << 20);
  history_insert_clip(s, clip.name, 1000, clip.raw, false, false);
  int used = 0, high = 0;
  ASSERT_EQ(sqlite3_db_status(s.db.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &high, 0), SQLITE_OK);
  EXPECT_LT(used, 256 << 10);
  EXPECT_EQ(names_of(history_recent_clips(s, 10)), std::vector<std::string>{clip.name});
  EXPECT_EQ(*history_clip_raw(s, clip.name), std::optional<Bytes>(clip.raw));
}

TEST_F(ClipRows, AClipDeletedOnThisDeviceIsNeverStoredAgainEvenAfterClearingAll) {
  const auto gone = sealed_clip(1000, "text/plain");
  const auto everywhere = sealed_clip(2000, "text/plain");
  marker_events_record(s, gone.name, kMarkerLocalDel, 10);
  marker_events_record(s, everywhere.name, kMarkerDel, 10);
  history_clear_all(s);
  history_insert_clip(s, gone.name, 1000, gone.raw, true, false);
  EXPECT_TRUE(history_clip_names(s).empty());
  EXPECT_TRUE(s.pending->lock()->empty());
  EXPECT_TRUE(file->withheld.is_withheld(everywhere.name));
}

TEST_F(ClipRows, AFailedInsertOfASensitiveClipIsLoggedAndQueuedAPlainOneLeavesNoTrace) {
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
    if (page.size() < 100) break;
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
  EXPECT_EQ(names_of(history_recent_clips(s, 3)), (std::vector<std::string>{del, local.name, hidden}));
  EXPECT_EQ(history_clip_names(s).size(), 4u);
}

// Withheld rows inside a page are read past: a page is short only at the end of the history.
TEST_F(ClipRows, APageReadsPastWithheldRowsUntilItIsFull) {
  std::vector<std::string> shared;
  for (std::uint64_t ts = 1; ts <= 3; ++ts) shared.push_back(add(s, ts * 1000));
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
  const auto end = history_text_clips_page(s, 2, page.next, ClipAudience::kThisDevice);
  EXPECT_EQ(end.rows_read, 0u);
  EXPECT_FALSE(end.next);
}

// Keyset pages of any size give the rows one offset query gives, equal times ordered by name.
TEST_F(ClipRows, TextPagesOfAnySizeListTheSameRowsAsOneOffsetQuery) {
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
  ASSERT_TRUE(s.db.exec("INSERT INTO clips (name, ts, raw) VALUES ('a', -5, x'00');"
                        "INSERT INTO clips (name, ts, raw, mime) VALUES ('b', 6, 'text raw', x'07');"
                        "INSERT INTO clips (name, ts, raw) VALUES ('c', 7, 'text raw')")
                  .ok());
  auto rows = history_recent_clips(s, 10);
  ASSERT_EQ(rows.size(), 2u);  // "b" has a blob for its content type
  EXPECT_EQ(rows[0].name, "a");
  EXPECT_EQ(rows[0].ts, 0u);
  EXPECT_EQ(*history_clip_raw(s, "missing"), std::nullopt);
  EXPECT_FALSE(history_clip_raw(s, "c").ok());
}

TEST_F(ClipRows, StoredFilesAreReadInTheRowsOrderWithinTheByteBudget) {
  const auto a = sealed_clip(1000, "text/plain", 100);
  const auto b = sealed_clip(2000, "image/png", 300);
  const auto c = sealed_clip(3000, "text/plain", 50);
  history_insert_clip(s, a.name, 1000, a.raw, false, false);
  history_insert_clip(s, b.name, 2000, b.raw, false, false);
  history_insert_clip(s, c.name, 3000, c.raw, false, false);
  auto rows = history_recent_clips(s, 10);
  ASSERT_EQ(names_of(rows), (std::vector<std::string>{a.name, b.name, c.name}));
  history_delete_clip(s, b.name);  // gone since the list was read
  EXPECT_EQ(history_clip_raws(s, rows, 1 << 20), (std::vector<std::optional<Bytes>>{a.raw, std::nullopt, c.raw}));
  // The budget ends a run after the file that spends it, and never before the first.
  EXPECT_EQ(history_clip_raws(s, rows, 1), (std::vector<std::optional<Bytes>>{a.raw}));
  EXPECT_EQ(history_clip_raws(s, std::span(rows).subspan(1), a.raw.size()),
            (std::vector<std::optional<Bytes>>{std::nullopt, c.raw}));
  EXPECT_TRUE(history_clip_raws(s, {}, 1).empty());
  EXPECT_FALSE(s.db.in_transaction());
}

// A run is read by a scan of its time range: rows sharing a time, a row listed with a time that is
// no longer its own (looked up by name) and a list longer than one run all come back in order.
TEST_F(ClipRows, StoredFilesOfLongListsAndMovedRowsAreAllRead) {
  for (unsigned i = 0; i < 1100; ++i) add(s, 1000 + i / 2, "text/plain", 16, i);  // two rows a time
  auto rows = history_recent_clips(s, 2000);
  ASSERT_EQ(rows.size(), 1100u);
  rows[5].ts += 1'000'000;  // the scan's range then holds nearly all rows, but never this one's time
  std::vector<std::optional<Bytes>> got;
  for (std::size_t at = 0; at < rows.size();) {
    auto run = history_clip_raws(s, std::span(rows).subspan(at), std::size_t{1} << 30);
    ASSERT_FALSE(run.empty());
    at += run.size();
    for (auto& r : run) got.push_back(std::move(r));
  }
  ASSERT_EQ(got.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto by_name = history_clip_raw(s, rows[i].name);
    ASSERT_TRUE(by_name.ok() && by_name->has_value());
    EXPECT_EQ(got[i], **by_name) << i;
  }
}

TEST_F(ClipRows, SeedingTakesTheNewestSharedClipsThenTheOtherPinnedOnes) {
  add(s, 5, "text/plain");
  add(s, 4, "text/plain");
  const auto old_pinned = add(s, 1, "text/plain");
  history_set_pinned(s, old_pinned, true);
  const auto local = sealed_clip(9, "text/plain");
  history_insert_clip(s, local.name, 9, local.raw, false, true);
  history_set_pinned(s, local.name, true);
  const auto deleted = add(s, 8, "text/plain");
  marker_events_record(s, deleted, kMarkerDel, 1);
  auto seed = history_clips_for_seed(s, 3);
  std::vector<std::pair<std::uint64_t, bool>> got;
  for (const auto& c : seed) got.emplace_back(std::stoull(c.name), c.pinned);
  // The deleted clip took a place among the newest three but never goes out.
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, bool>>{{5, false}, {4, false}, {1, true}}));
}

}  // namespace
}  // namespace kst::history
