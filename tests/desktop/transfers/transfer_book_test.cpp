// The transfer list and its write-through to transfers.db: the 200-entry cap that never deletes
// history, in-place replacement, the progress throttle, searching, pruning, and the JSON form.

#include "desktop/transfers/transfer_book.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::transfers {
namespace {

// Builds a LAN send with error, path, bytes and both progress counts left at their defaults, so a
// test sets just the fields it checks. The peer "Laptop" matters to the cap test, which searches
// for it in lower case.
FilesendTransfer book_entry(std::string id, std::string_view status = state::kSending, std::uint64_t at = 1000) {
  FilesendTransfer t;
  t.transfer_id = std::move(id);
  t.direction = "send";
  t.peer = "Laptop";
  t.filename = "report.pdf";
  t.status = std::string(status);
  t.updated_at = at;
  t.transport = "lan";
  return t;
}

class TransferBookTest : public ::testing::Test {
 protected:
  // Reads the row straight from the store, past the in-memory list, so a test can tell what
  // reached the disk from what the list holds. An id with no row is a successful get with an empty
  // result, not an error.
  std::optional<TransferRow> row(std::string_view id) {
    auto db = book.store();
    EXPECT_TRUE(db.has_value());
    auto r = db->get(id);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  }
  test::TempDir dir;
  ManualClock clock{5000};
  std::vector<std::string> lines;
  // Declared last because its initializer uses the folder and the clock and its callback fills the
  // line list; members are destroyed in reverse, so the book goes before all three.
  TransferBook book{dir / "kestralon" / "transfers.db", clock, [this](std::string_view l) { lines.emplace_back(l); }};
};

TEST(TransferRecord, JsonHasTheTwelveKeysInOrderWithNullsForAbsentTexts) {
  FilesendTransfer t = book_entry("a1");
  // Error and path are already absent in a fresh entry; clearing the filename as well gives three
  // nulls, while the counts are written as 0.
  t.filename.reset();
  EXPECT_EQ(json::record_encode(t),
            R"({"transferId":"a1","direction":"send","peerEmail":"Laptop","filename":null,"status":"sending",)"
            R"("error":null,"updatedAt":1000,"bytes":0,"transport":"lan","path":null,"progressSent":0,)"
            R"("progressTotal":0})");
}

TEST(TransferRecord, StatesAndIds) {
  for (auto s : {"complete", "declined", "canceled", "error", "cancelled_by_sender", "cancelled_by_receiver"})
    EXPECT_TRUE(transfer_state_finished(s)) << s;
  // The match is exact: "canceled" counts as finished but "cancelled" and "Complete" do not.
  // "expired" is not finished either, which is why pruning keeps such a transfer.
  for (auto s : {"queued", "sending", "receiving", "interrupted", "expired", "cancelled", "Complete", ""})
    EXPECT_FALSE(transfer_state_finished(s)) << s;
  EXPECT_TRUE(transfer_id_valid("0123abcdEF_-"));
  EXPECT_TRUE(transfer_id_valid(std::string(64, 'a')));
  for (auto id : {std::string(), std::string(65, 'a'), std::string(".."), std::string("a/b"), std::string("a b"),
                  std::string("\xc3\xa9")})
    EXPECT_FALSE(transfer_id_valid(id)) << id;
}

TEST_F(TransferBookTest, TheCapDropsTheOldestEntryButNeverItsRow) {
  // Entries t0 to t199 fill the list to its cap, so adding t200 pushes out t0 alone.
  for (int i = 0; i < 200; ++i) book.upsert(book_entry("t" + std::to_string(i)));
  book.upsert(book_entry("t200"));
  const auto list = book.entries();
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front().transfer_id, "t1");
  EXPECT_EQ(list.back().transfer_id, "t200");
  ASSERT_TRUE(row("t0").has_value());
  // The limit of 500 is above the 201 rows written, so the count would show a deleted row.
  auto found = book.store()->list(std::string("laptop"), 500, 0);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->size(), 201u);
  // A status change of the dropped transfer touches neither the list nor its row.
  book.set_state("t0", state::kError, std::string("x"));
  EXPECT_EQ(row("t0")->state, "sending");
  EXPECT_FALSE(book.find("t0").has_value());
}

TEST_F(TransferBookTest, UpsertReplacesInPlaceAndKeepsTheFirstWriteTime) {
  book.upsert(book_entry("a", state::kSending, 1000));
  book.upsert(book_entry("b"));
  FilesendTransfer again = book_entry("a", state::kComplete, 2000);
  // Sent (7) and bytes (9) differ on purpose: the entry rebuilt from the row below reports 7
  // bytes, which shows which of the two it came from.
  again.progress_sent = 7;
  again.progress_total = 9;
  again.bytes = 9;
  book.upsert(again);
  const auto list = book.entries();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], again);
  const auto r = row("a");
  ASSERT_TRUE(r.has_value());
  // Both times come from the entries' own update times, 1000 and then 2000; the clock stands at
  // 5000 throughout.
  EXPECT_EQ(r->created_ms, 1000);
  EXPECT_EQ(r->updated_ms, 2000);
  EXPECT_EQ(r->state, "complete");
  // Rebuilt from its row: bytes from the done bytes, no error, the route it took.
  const FilesendTransfer back = transfer_from_row(*r);
  EXPECT_EQ(back.bytes, 7u);
  EXPECT_EQ(back.progress_total, 9u);
  EXPECT_EQ(back.transport, "lan");
  EXPECT_FALSE(back.error.has_value());
}

TEST_F(TransferBookTest, ProgressIsWrittenAtMostOnceASecond) {
  // Progress for an id that was never added creates no row.
  book.record_progress("nobody", 1, 2);
  EXPECT_FALSE(row("nobody").has_value());

  book.upsert(book_entry("p"));
  book.record_progress("p", 10, 100);  // the first report is always written
  EXPECT_EQ(row("p")->done_bytes, 10);
  // The last write was at 5000, so 5999 is one millisecond too early and 6000 is the first moment
  // that writes again.
  clock.advance(std::chrono::milliseconds(999));
  book.record_progress("p", 20, 100);
  EXPECT_EQ(row("p")->done_bytes, 10);
  EXPECT_EQ(book.find("p")->progress_sent, 20u);  // the list has it at once
  clock.advance(std::chrono::milliseconds(1));
  book.record_progress("p", 30, 100);
  EXPECT_EQ(row("p")->done_bytes, 30);
  // After the clock goes back, nothing is written until it passes the last write by a second.
  clock.set_wall_ms(1000);
  book.record_progress("p", 40, 100);
  clock.set_wall_ms(6999);
  book.record_progress("p", 50, 100);
  EXPECT_EQ(row("p")->done_bytes, 30);
  clock.set_wall_ms(7000);
  book.record_progress("p", 60, 100);
  EXPECT_EQ(row("p")->done_bytes, 60);
}

TEST_F(TransferBookTest, SearchFiltersOnPeerAndNameAndPruningKeepsWhatIsStillGoing) {
  auto add = [&](std::string id, std::string peer, std::string name, std::string_view status, std::uint64_t at) {
    FilesendTransfer t = book_entry(std::move(id), status, at);
    t.peer = std::move(peer);
    t.filename = std::move(name);
    book.upsert(t);
  };
  add("a", "Desk Top", "Notes.txt", state::kComplete, 1000);
  add("b", "Phone", "my Abc.png", state::kExpired, 2000);
  add("c", "Tablet", "50%.bin", state::kError, 3000);
  add("d", "Desk", "\xc3\xa9t\xc3\xa9.jpg", state::kComplete, 500);  // "été.jpg"
  auto db = book.store();
  auto ids = [&](std::optional<std::string> q, std::uint64_t limit = 20, std::uint64_t offset = 0) {
    std::vector<std::string> out;
    auto rows = db->list(q, limit, offset);
    EXPECT_TRUE(rows.ok());
    for (const auto& r : rows.ok() ? *rows : std::vector<TransferRow>{}) out.push_back(r.transfer_id);
    return out;
  };
  using V = std::vector<std::string>;
  // Rows come back by update time, newest first: 3000, 2000, 1000, 500.
  EXPECT_EQ(ids(std::nullopt), (V{"c", "b", "a", "d"}));
  // A query of nothing but spaces filters nothing.
  EXPECT_EQ(ids(std::string("   ")), (V{"c", "b", "a", "d"}));
  EXPECT_EQ(ids(std::string("NOTES")), (V{"a"}));
  // "Tablet" also contains "ab", but with no space before it, so just "my Abc.png" matches.
  EXPECT_EQ(ids(std::string(" Ab")), (V{"b"}));  // the leading space stays in the pattern
  // The percent sign acts as a wildcard and matches every row, not just "50%.bin".
  EXPECT_EQ(ids(std::string("%")), (V{"c", "b", "a", "d"}));
  // The query is lower-cased with full Unicode ("ÉTÉ" finds "été").
  EXPECT_EQ(ids(std::string("\xc3\x89T\xc3\x89")), (V{"d"}));
  EXPECT_EQ(ids(std::nullopt, 2, 1), (V{"b", "a"}));
  // An offset past the last row gives an empty page, not an error.
  EXPECT_EQ(ids(std::nullopt, 20, 9), V{});

  auto deleted = db->delete_finished();
  ASSERT_TRUE(deleted.ok());
  // Rows a and d are complete and c is an error; b is expired and stays.
  EXPECT_EQ(*deleted, 3);
  // Deleting rows through the store leaves the in-memory list as it was, so the list is pruned by
  // its own call.
  book.drop_finished();
  ASSERT_EQ(book.entries().size(), 1u);
  EXPECT_EQ(book.entries()[0].transfer_id, "b");
  EXPECT_EQ(ids(std::nullopt), (V{"b"}));
}

TEST_F(TransferBookTest, RemovalTakesTheEntryAndTheRowAndAnUnknownIdIsNoError) {
  book.upsert(book_entry("r"));
  book.remove("r");
  book.remove("r");
  book.remove("never");
  EXPECT_TRUE(book.entries().empty());
  EXPECT_FALSE(row("r").has_value());
  // Neither the repeated removal nor the unknown id reports a line through the callback.
  EXPECT_TRUE(lines.empty());
}

TEST(TransferBookNoDisk, WithoutAHistoryTheListStillWorks) {
  ManualClock clock{1};
  // An empty path leaves the book without a store, and the null callback shows that it needs no
  // log either; adding, changing state and finding then work from memory alone.
  TransferBook book{{}, clock, nullptr};
  book.upsert(book_entry("x"));
  book.set_state("x", state::kComplete);
  EXPECT_EQ(book.find("x")->status, "complete");
  EXPECT_FALSE(book.store().has_value());
}

}  // namespace
}  // namespace kst::desktop::transfers
