#include "desktop/history/history_search.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/history/clip_markers.hpp"
#include "core/history/clip_rows.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sync/clip_label.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/sync/recent_history.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"
#include "tests/support/history_fixture.hpp"

namespace kst::desktop::history {
namespace {

ByteView search_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

class HistorySearchTest : public test_support::HistoryRuntimeFixture {
 protected:
  // Stores text clips at ts 1..n (newest = n) in one transaction; `text(i)` is clip i's text.
  template <class Text>
  void store_texts(std::uint64_t n, Text text, std::string_view mime = "text/plain") {
    auto store = open();
    auto tx = sqlite::Transaction::begin(store.db);
    ASSERT_TRUE(tx.ok());
    for (std::uint64_t i = 1; i <= n; ++i) {
      const std::string t = text(i);
      auto clip = test_support::sealed_payload(i, mime, search_bytes(t), static_cast<unsigned>(i));
      kst::history::history_insert_clip(store, clip.name, static_cast<std::int64_t>(i), clip.raw, false, false);
    }
    ASSERT_TRUE(tx->commit().ok());
  }

  // In-memory entries for the newest `n` stored clips, by name, with a preview of their own.
  std::vector<HistoryEntry> recent_of_newest(std::uint64_t n, const std::string& preview) {
    std::vector<HistoryEntry> recent;
    auto store = open();
    for (const auto& row :
         kst::history::history_list_page(store, std::nullopt, n, kst::history::ClipAudience::kThisDevice)) {
      HistoryEntry e;
      e.id = shared.next_id.fetch_add(1);
      e.name = row.name;
      e.ts = row.ts;
      e.mime = "text/plain";
      e.preview = preview;
      recent.push_back(e);
    }
    return recent;
  }

  HistorySearchResult search(std::string query, std::uint64_t limit = 200, std::uint64_t offset = 0,
                             const std::vector<HistoryEntry>& recent = {}) {
    auto store = open();
    return history_search(store, recent,
                          [this, &store](ByteView sealed) {
                            ++opens;
                            if (store.db.in_transaction()) ++opened_in_transaction;
                            return clip_envelope_text(keys, sealed);
                          },
                          cache, shared.next_id, {std::move(query), limit, offset});
  }

  KeyringClipOpener keys{test_support::fixture_keyring()};
  kst::sync::PlaintextCache cache;
  int opens = 0;
  int opened_in_transaction = 0;
};

TEST_F(HistorySearchTest, ReadsAtMostFiveThousandRows) {
  for (std::uint64_t n : {4999u, 5000u}) {
    std::filesystem::remove(db_path);
    store_texts(n, [](std::uint64_t i) { return "clip " + std::to_string(i); });
    kst::sync::PlaintextCache fresh;
    auto store = open();
    const auto r = history_search(store, {}, [this](ByteView s) { return clip_envelope_text(keys, s); }, fresh,
                                  shared.next_id, {"nothing like this", 200, 0});
    EXPECT_EQ(r.truncated, n == 5000) << n;
    EXPECT_EQ(r.scanned, n);
    EXPECT_EQ(r.decrypted, n);
    EXPECT_TRUE(r.items.empty());
  }
  // Full items end the search before the row limit: not truncated.
  const auto full = search("clip", 3);
  EXPECT_EQ(full.items.size(), 3u);
  EXPECT_FALSE(full.truncated);
  EXPECT_EQ(full.scanned, 128u);  // the whole first page is read
}

// Deleted rows are read but not served: pages move on by the rows read, so a run of deletions
// longer than a page neither ends the search nor makes a page read its rows twice.
TEST_F(HistorySearchTest, DeletedClipsNeitherEndTheSearchNorRepeatRows) {
  store_texts(200, [](std::uint64_t i) { return (i <= 10 ? "needle " : "filler ") + std::to_string(i); });
  {
    auto store = open();
    std::uint64_t n = 0;
    for (const auto& row : test::seed_rows(store, 200))  // oldest first
      if (++n > 10) kst::history::marker_events_record(store, row.name, kst::history::kMarkerDel, 1);
  }
  const auto r = search("needle");
  ASSERT_EQ(r.items.size(), 10u);
  for (std::size_t i = 0; i < r.items.size(); ++i) EXPECT_EQ(r.items[i].ts, 10 - i);
  const auto some = search("filler 5", 200);  // filler 50..59 are deleted: no hit among them
  EXPECT_TRUE(some.items.empty());
}

TEST_F(HistorySearchTest, CacheSparesTheSecondDecryptionButNeverHoldsHugeTexts) {
  const std::string huge(2 * 1024 * 1024, 'h');
  store_texts(3, [&](std::uint64_t i) { return i == 3 ? huge : "invoice " + std::to_string(i); });
  const auto first = search("INVOICE");
  EXPECT_EQ(first.items.size(), 2u);
  EXPECT_EQ(first.decrypted, 3u);
  const int opened = opens;
  const auto second = search("invoice 1");
  ASSERT_EQ(second.items.size(), 1u);
  EXPECT_EQ(second.decrypted, 1u);  // only the 2 MiB text, which is never cached
  EXPECT_EQ(opens, opened + 1);
  EXPECT_LE(cache.held(), kst::sync::kPlaintextCacheBudget);
  // Every search hands out new ids from the shared counter.
  EXPECT_NE(second.items[0].id, first.items[1].id);
  EXPECT_EQ(search("hhhh").items.size(), 1u);
}

TEST_F(HistorySearchTest, UnicodeLowerCasingWithoutFolding) {
  store_texts(4, [](std::uint64_t i) {
    switch (i) {
      case 1:
        return std::string("STRASSE");
      case 2:
        return std::string("Straße");
      case 3:
        return std::string("ΟΔΟΣ ΚΑΙ ΣΟΦΙΑ");
      default:
        return std::string("ÉCOLE");
    }
  });
  const struct {
    const char* query;
    std::vector<std::uint64_t> hits;  // clip timestamps, newest first
  } cases[] = {
      {"straße", {2}}, {"STRASSE", {1}},       {"ss", {1}},   {"ß", {2}},      {"οδος", {3}}, {"οδοσ", {}},
      {"σοφια", {3}},  {"  école\u3000", {4}}, {"ecole", {}}, {"\u1E9E", {2}},  // capital sharp s lower-cases to ß
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> got;
    for (const auto& e : search(c.query).items) got.push_back(e.ts);
    EXPECT_EQ(got, c.hits) << c.query;
  }
}

TEST_F(HistorySearchTest, RecentEntriesFirstCountedOnceAndOffsetSkipsMatches) {
  store_texts(4, [](std::uint64_t i) { return "note " + std::to_string(i); });
  // The queue holds clips 4 and 3 (by name) and an image whose preview matches.
  std::vector<HistoryEntry> recent = recent_of_newest(2, "stale preview");
  HistoryEntry image;
  image.id = shared.next_id.fetch_add(1);
  image.mime = "image/png";
  image.preview = "note.png 10 x 10";
  recent.push_back(image);

  const auto all = search("note", 200, 0, recent);
  ASSERT_EQ(all.items.size(), 5u);
  EXPECT_EQ(all.items[0], recent[0]);  // the in-memory copy, its own id
  EXPECT_EQ(all.items[2], recent[2]);
  EXPECT_EQ(all.items[3].ts, 2u);
  EXPECT_EQ(all.items[3].device, "0a1b2c3d");
  EXPECT_EQ(all.items[3].preview, "note 2");
  EXPECT_TRUE(all.items[3].saved);
  EXPECT_EQ(all.scanned, 3u + 4u);  // rows seen in memory still count as read
  EXPECT_EQ(all.matched, 5u);

  const auto skipped = search("note", 2, 2, recent);
  ASSERT_EQ(skipped.items.size(), 2u);
  EXPECT_EQ(skipped.items[0], recent[2]);  // the third match
  EXPECT_EQ(skipped.matched, 5u);          // the page that filled the items is still examined whole
  EXPECT_EQ(search("note", 1000, 0, recent).items.size(), 5u);

  for (auto [query, limit] : {std::pair{"   ", 200}, std::pair{"note", 0}}) {
    const auto none = search(query, limit, 0, recent);
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(none.scanned + none.decrypted + none.matched, 0u);
    EXPECT_FALSE(none.truncated);
  }
}

// The envelopes of recent entries are read ahead from history.db in runs under one read
// transaction: more entries than one run all read, open and match their full texts, with no
// transaction open while an envelope is opened.
TEST_F(HistorySearchTest, RecentEntriesBeyondOneRunOfReadsAllOpen) {
  store_texts(1100, [](std::uint64_t i) { return "entry " + std::to_string(i) + " full body"; });
  const std::vector<HistoryEntry> recent = recent_of_newest(1100, "entry");
  ASSERT_EQ(recent.size(), 1100u);
  const auto r = search("FULL body", 200, 0, recent);
  EXPECT_EQ(r.matched, 1100u);
  EXPECT_EQ(r.decrypted, 1100u);
  EXPECT_EQ(r.items.size(), 200u);
  EXPECT_EQ(r.scanned, 1100u);  // the items are full: history.db's own pass never starts
  EXPECT_EQ(opened_in_transaction, 0);
  // Over several runs the hits still come in the list's order.
  for (std::size_t i = 0; i < r.items.size(); ++i) EXPECT_EQ(r.items[i].name, recent[i].name) << i;

  // The runs are read by a scan of their time range; an entry whose time is not its row's (every
  // third here) is missed by the scan and read by name, and one with no row is passed over.
  std::vector<HistoryEntry> shifted = recent;
  for (std::size_t i = 0; i < shifted.size(); i += 3) shifted[i].ts += 100'000;
  HistoryEntry gone = shifted.front();
  gone.name = "no-such-clip";
  shifted.insert(shifted.begin() + 1, gone);
  std::vector<std::string> names;
  for (const auto& e : recent) names.push_back(e.name);
  cache.forget(names);
  opened_in_transaction = 0;
  const auto again = search("FULL body", 200, 0, shifted);
  EXPECT_EQ(again.matched, 1100u);
  EXPECT_EQ(again.decrypted, 1100u);
  EXPECT_EQ(opened_in_transaction, 0);
}

// Recent entries carry a filter of their text and preview, and the search opens only the clips
// whose filter may hold the needle: the hits, their order and the match count are those of the
// same entries searched with no filter, for every needle, with fewer clips opened.
TEST_F(HistorySearchTest, FilteredEntriesGiveTheUnfilteredHitsInOrder) {
  const std::vector<std::string> texts = {
      "Meeting AT Noon",
      "5 \u212A of rope",
      "ΟΔΟΣ ΚΑΙ ΣΟΦΙΑ",
      "Dear STRAẞE office",
      "bad \xFF"
      "BYTE",
      "line one\nline TWO",
      std::string(20'000, 'w') + " tail needle",
      "plain filler",
  };
  store_texts(texts.size(), [&](std::uint64_t i) { return texts[i - 1]; });
  std::vector<HistoryEntry> filtered = recent_of_newest(texts.size(), "");
  for (auto& e : filtered) {
    const std::string& text = texts[e.ts - 1];
    e.preview = "clip " + std::to_string(e.ts);
    e.search_filter = kst::sync::search_filter_of_clip(e.mime, e.preview, search_bytes(text));
  }
  // One whose clip is not in history.db (matched by its preview), an image matched by its preview,
  // and one with no filter at all (nothing ruled out).
  HistoryEntry ghost = filtered.front();
  ghost.name = "no-such-clip";
  ghost.preview = "ghost noon";
  ghost.search_filter = kst::sync::search_filter_of_clip(ghost.mime, ghost.preview, search_bytes("other words"));
  HistoryEntry image;
  image.id = shared.next_id.fetch_add(1);
  image.mime = "image/png";
  image.preview = "noon.png 10 x 10";
  image.search_filter = kst::sync::search_filter_of_clip(image.mime, image.preview, search_bytes("\x89PNG"));
  HistoryEntry bare = filtered.back();
  bare.search_filter.reset();
  filtered.insert(filtered.begin() + 2, ghost);
  filtered.insert(filtered.begin() + 4, image);
  filtered.erase(filtered.end() - 1);
  filtered.push_back(bare);
  std::vector<HistoryEntry> unfiltered = filtered;
  for (auto& e : unfiltered) e.search_filter.reset();
  std::vector<std::string> names;
  for (const auto& e : filtered) names.push_back(e.name);

  const struct {
    const char* query;
    std::size_t hits;
  } cases[] = {
      {"noon", 3},     {"AT NOON", 1},    {"5 k", 1},         {"οδος", 1},   {"straße", 1}, {"ß", 1},  {"ne\nli", 1},
      {"line two", 1}, {"\uFFFDbyte", 1}, {"tail needle", 1}, {"filler", 1}, {"zebra", 0},  {"no", 3}, {"e", 7},
  };
  for (const auto& c : cases) {
    cache.forget(names);
    const auto full = search(c.query, 200, 0, unfiltered);
    cache.forget(names);
    const auto quick = search(c.query, 200, 0, filtered);
    std::vector<std::string> full_names, quick_names;
    for (const auto& e : full.items) full_names.push_back(e.name + "@" + std::to_string(e.ts));
    for (const auto& e : quick.items) quick_names.push_back(e.name + "@" + std::to_string(e.ts));
    EXPECT_EQ(quick_names, full_names) << c.query;
    EXPECT_EQ(quick.items.size(), c.hits) << c.query;
    EXPECT_EQ(quick.matched, full.matched) << c.query;
    EXPECT_LE(quick.decrypted, full.decrypted) << c.query;
  }
  cache.forget(names);
  // A needle no filter may hold opens only the entry without one and the text too long to summarise.
  EXPECT_EQ(search("zebra", 200, 0, filtered).decrypted, 2u);
}

// The list keeps its entries' texts, made where it takes each clip: a search reads them instead of
// opening the clips, with the hits, their order and the match count of the same list searched by
// opening every clip, for every needle; only a text too long for the list to keep is opened.
TEST_F(HistorySearchTest, TextsKeptByTheListGiveTheOpenedHitsInOrder) {
  const std::vector<std::string> texts = {
      "Meeting AT Noon",
      "5 \u212A of rope",
      "ΟΔΟΣ ΚΑΙ ΣΟΦΙΑ",
      "Dear STRAẞE office",
      "bad \xFF"
      "BYTE",
      "line one\nline TWO",
      std::string(20'000, 'w') + " tail needle",
      std::string(70'000, 'v') + " NOON at the end",
      "plain filler",
  };
  store_texts(texts.size(), [&](std::uint64_t i) { return texts[i - 1]; });
  // The list as start-up fills it, oldest first, with an image among the texts.
  auto store = open();
  for (const auto& row : test::seed_rows(store, 100)) {
    const std::string& text = texts[row.ts - 1];
    sync::recent_history_push(shared,
                              sync::RecentClip{row.name, "0a1b2c3d", "text/plain", row.ts,
                                               kst::sync::clip_summary_label("text/plain", search_bytes(text))},
                              search_bytes(text), 100);
    if (row.ts == 3)
      sync::recent_history_push(shared, sync::RecentClip{"", "0a1b2c3d", "image/png", row.ts, "noon.png 10 x 10"},
                                search_bytes("\x89PNG"), 100);
  }
  std::vector<HistoryEntry> kept;
  {
    auto q = shared.recent.lock();
    kept.assign(q->begin(), q->end());
  }
  ASSERT_EQ(kept.size(), texts.size() + 1);
  std::vector<HistoryEntry> opened = kept;
  std::size_t with_text = 0;
  for (auto& e : opened) {
    with_text += e.search_text ? 1 : 0;
    e.search_text = {};
  }
  EXPECT_EQ(with_text, texts.size() - 1);  // all but the 70,000-byte text
  std::vector<std::string> names;
  for (const auto& e : kept) names.push_back(e.name);

  for (const char* query : {"noon", "AT NOON", "5 k", "οδος", "straße", "ß", "ne\nli", "line two", "\uFFFDbyte",
                            "tail needle", "filler", "zebra", "no", "e", "zq", "v"}) {
    cache.forget(names);
    const auto slow = search(query, 200, 0, opened);
    cache.forget(names);
    const auto quick = search(query, 200, 0, kept);
    std::vector<std::string> slow_names, quick_names;
    for (const auto& e : slow.items) slow_names.push_back(e.name + "@" + std::to_string(e.id));
    for (const auto& e : quick.items) quick_names.push_back(e.name + "@" + std::to_string(e.id));
    EXPECT_EQ(quick_names, slow_names) << query;
    EXPECT_EQ(quick.matched, slow.matched) << query;
    EXPECT_EQ(quick.items, slow.items) << query;  // hits hold no text of the list's
    EXPECT_LE(quick.decrypted, 1u) << query;
    // As the command searches: the list's copies, then the hits made whole from the list.
    cache.forget(names);
    std::vector<HistoryEntry> copies;
    {
      auto q = shared.recent.lock();
      copies = history_search_copies(*q);
    }
    auto copied = search(query, 200, 0, copies);
    {
      auto q = shared.recent.lock();
      history_search_complete(*q, copied);
    }
    EXPECT_EQ(copied.items, quick.items) << query;
    EXPECT_EQ(copied.matched, quick.matched) << query;
    EXPECT_EQ(copied.listed, copied.items.size()) << query;
  }
  EXPECT_EQ(search("noon", 200, 0, kept).matched, 3u);

  // A hit whose entry went while the search ran is no hit; the others stay whole.
  std::vector<HistoryEntry> copies;
  {
    auto q = shared.recent.lock();
    copies = history_search_copies(*q);
  }
  auto found = search("noon", 200, 0, copies);
  ASSERT_EQ(found.items.size(), 3u);
  const std::string gone = found.items[1].name;
  shared.recent.lock()->erase_name(gone);
  {
    auto q = shared.recent.lock();
    history_search_complete(*q, found);
  }
  ASSERT_EQ(found.items.size(), 2u);
  EXPECT_EQ(found.listed, 2u);
  EXPECT_EQ(found.matched, 3u);
  for (const auto& hit : found.items) {
    EXPECT_NE(hit.name, gone);
    EXPECT_FALSE(hit.preview.empty()) << hit.name;
    EXPECT_FALSE(hit.search_text) << hit.name;
  }
}

}  // namespace
}  // namespace kst::desktop::history
