/*
 * Exercises a ledger of names still to be deleted, kept as one row per peer and name with the time
 * it was first recorded. Rows are recorded, read back in limited pages, then removed by name so
 * that the next page starts further on; large tables are filled by direct SQL on a second
 * connection to the same file.
 */
#include "core/history/pending_deletes.hpp"

#include <gtest/gtest.h>

#include "tests/support/history_fixture.hpp"

namespace kst::history {
namespace {

class PendingDeletes : public test::HistoryFixture {
 protected:
  std::shared_ptr<PendingDeletesDb> ledger = open_pending_deletes_ledger(db_path).value();
  std::vector<std::string> page_names(std::string_view peer, std::uint64_t limit) {
    std::vector<std::string> out;
    for (auto& e : ledger->page(peer, limit)) out.push_back(e.name);
    return out;
  }
  void bulk(std::string_view peer, int rows) {
    auto c = sqlite::Connection::open(db_path);
    ASSERT_TRUE(c.ok());
    // The recursive query counts i from 1 to ?2 and pads it to eight digits, so name order matches
    // time order: i = 500 gives "00000500" at time 1500.
    auto st = c->prepare(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
        "INSERT INTO pending_deletes SELECT ?1, printf('%08d', i), 1000 + i FROM n");
    ASSERT_TRUE(st.ok() && st->bind_all(peer, std::int64_t{rows}).ok() && st->run().ok());
  }
};

TEST_F(PendingDeletes, RecordsOneRowPerPeerAndKeepsTheFirstTime) {
  ledger->record({"a", "b"}, "x", 10);
  ledger->record({"a"}, "x", 99);
  // With an empty peer list no row is written, so "y" shows up in no count below.
  ledger->record({}, "y", 5);
  EXPECT_EQ(ledger->page("a", 10), (std::vector<PendingDelete>{{"x", 10}}));
  EXPECT_EQ(ledger->page("b", 10), (std::vector<PendingDelete>{{"x", 10}}));
  EXPECT_EQ(ledger->counts(), (std::vector<PendingDeleteCount>{{"a", 1}, {"b", 1}}));
}

TEST_F(PendingDeletes, PagesGoOldestFirstWithEqualTimesByName) {
  ledger->record({"p"}, "b", 5);
  ledger->record({"p"}, "a", 5);
  ledger->record({"p"}, "c", 1);
  EXPECT_EQ(page_names("p", 10), (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(PendingDeletes, FiveHundredRowPagesWalkTwelveHundredRows) {
  bulk("p", 1200);
  auto first = page_names("p", 500);
  ASSERT_EQ(first.size(), 500u);
  EXPECT_EQ(first.front(), "00000001");
  EXPECT_EQ(first.back(), "00000500");
  ledger->remove("p", first);
  auto second = page_names("p", 500);
  ASSERT_EQ(second.size(), 500u);
  EXPECT_EQ(second.front(), "00000501");
  // Removing an unknown name takes nothing away: 1200 - 500 - 500 leaves the 200 rows checked
  // below.
  ledger->remove("p", {"not there"});
  ledger->remove("p", second);
  EXPECT_EQ(page_names("p", 500).size(), 200u);
}

TEST_F(PendingDeletes, APeerKeepsAtMostAMillionRowsDroppingTheOldest) {
  bulk("p", 1'000'000);
  ledger->record({"p"}, "00000007", 1);  // already present: changes nothing, removes nothing
  EXPECT_EQ(ledger->counts(), (std::vector<PendingDeleteCount>{{"p", 1'000'000}}));
  // The newest bulk row has time 1,001,000, so "new" is the latest of 1,000,001 rows and
  // "00000001" goes. The limit is per peer: q simply gains its first row.
  ledger->record({"p", "q"}, "new", 5'000'000);
  EXPECT_EQ(ledger->counts(), (std::vector<PendingDeleteCount>{{"p", 1'000'000}, {"q", 1}}));
  EXPECT_EQ(page_names("p", 1), (std::vector<std::string>{"00000002"}));
}

TEST_F(PendingDeletes, ClearingOnePeerLeavesTheOthersAndClearAllEmptiesTheTable) {
  ledger->record({"a", "b", "c"}, "x", 1);
  ledger->clear_peer("b");
  EXPECT_EQ(ledger->counts(), (std::vector<PendingDeleteCount>{{"a", 1}, {"c", 1}}));
  pending_deletes_clear_all(*ledger);
  EXPECT_TRUE(ledger->counts().empty());
}

TEST_F(PendingDeletes, TheLedgerSharesTheFileWithTheHistoryStore) {
  std::shared_ptr<PendingDeletesLedger> mesh = ledger;  // what the mesh holds
  mesh->record({"a"}, "x", 1);
  HistoryStore store = open();
  EXPECT_EQ(**store.db.query_int("SELECT COUNT(*) FROM pending_deletes"), 1);
}

}  // namespace
}  // namespace kst::history
