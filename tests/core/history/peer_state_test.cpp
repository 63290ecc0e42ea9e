/*
 * Saves per-peer progress rows and reads them back through a table in the fixture's database file.
 * Rows arrive through peer_state_save or, to plant text that may not parse, as raw SQL on the same
 * connection. peer_state_load_all then gives a map keyed by peer.
 */
#include "core/history/peer_state.hpp"

#include <gtest/gtest.h>

#include "tests/support/history_fixture.hpp"

namespace kst::history {
namespace {

class PeerState : public test::HistoryFixture {
 protected:
  std::shared_ptr<PeerStateDb> db = open_peer_state_table(db_path).value();
  void put_raw(const char* peer, const char* json) {
    auto conn = db->connection().lock();
    auto st = conn->prepare("INSERT INTO peer_state VALUES (?1, ?2, 7)");
    ASSERT_TRUE(st.ok() && st->bind_all(peer, json).ok() && st->run().ok());
  }
};

TEST_F(PeerState, ASecondSaveReplacesTheFirst) {
  store::VersionVector one, two;
  one["0a1b2c3d"] = store::DeviceProgress{3, {}, 3};
  two["0a1b2c3d"] = store::DeviceProgress{5, {7}, 8};
  peer_state_save(*db, "peer", one, 100);
  peer_state_save(*db, "peer", two, 200);
  auto all = peer_state_load_all(*db);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->at("peer").vv, two);
  EXPECT_EQ(all->at("peer").seen_ms, 200u);
}

TEST_F(PeerState, RowsWhoseVectorDoesNotParseAreLeftOut) {
  // The space after the closing brace still parses; the "trailing" row differs only by an x there
  // and is dropped.
  put_raw("good", R"({"0a1b2c3d":{"contiguous":1,"gaps":[],"highest":1}} )");
  put_raw("broken", "{not json");
  put_raw("trailing", R"({"0a1b2c3d":{"contiguous":1,"gaps":[],"highest":1}} x)");
  auto all = peer_state_load_all(*db);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->at("good").seen_ms, 7u);
}

TEST_F(PeerState, AnUnreadableTableAnswersNone) {
  {
    auto conn = db->connection().lock();
    ASSERT_TRUE(
        conn->exec("DROP TABLE peer_state; CREATE TABLE peer_state (peer TEXT, vv_json TEXT, seen_ms TEXT)").ok());
    // '{}' is valid JSON, so the text in seen_ms makes the whole load fail instead of skipping one
    // row.
    ASSERT_TRUE(conn->exec("INSERT INTO peer_state VALUES ('p', '{}', 'soon')").ok());
  }
  EXPECT_FALSE(peer_state_load_all(*db));
}

}  // namespace
}  // namespace kst::history
