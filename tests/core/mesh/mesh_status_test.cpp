/*
 * Checks how contact times, dial back-off and the online flag become the reach word of a peer, and
 * how journal and peer table are merged into one sorted list of rows. The first test writes
 * contacts straight into the state; the second goes through discovery, an address move and a
 * stored clip. Both move the manual clock, so ages are exact.
 */
#include "core/mesh/mesh_status.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::mesh {
namespace {

using std::chrono::seconds;

struct StatusFixture : ::testing::Test {
  ManualClock clock;
  MeshState m{clock, nullptr, "5e1f0000"};
  // Dates the chosen directions back from the present clock and leaves the other unset, so the
  // clock has to be moved before the call.
  void contact(const std::string& id, bool in, bool out, std::chrono::nanoseconds ago) {
    auto l = m.contacts.lock();
    auto& c = (*l)[id];
    if (in) c.last_inbound = clock.monotonic() - ago;
    if (out) c.last_dial_ok = clock.monotonic() - ago;
  }
};

TEST_F(StatusFixture, ReachTable) {
  // A contact is fresh up to 1,800 s inclusive; one nanosecond more is too old. A back-off entry
  // cancels the outbound side, turning two_way into inbound_only. With nothing fresh left, being
  // online or failing gives unreachable, and neither gives unknown.
  struct Case {
    bool in, out, failing, online;
    std::chrono::nanoseconds ago;
    const char* reach;
  } cases[] = {
      {true, true, false, false, seconds(10), "two_way"},
      {true, true, true, false, seconds(10), "inbound_only"},
      {true, false, false, false, seconds(1800), "inbound_only"},
      {true, false, false, false, seconds(1800) + std::chrono::nanoseconds(1), "unknown"},
      {true, false, false, true, seconds(1801), "unreachable"},
      {true, false, true, false, seconds(1801), "unreachable"},
      {false, true, false, false, seconds(1800), "outbound_only"},
      {false, true, true, false, seconds(5), "unreachable"},
      {false, false, false, false, seconds(0), "unknown"},
      {false, false, false, true, seconds(0), "unreachable"},
      {false, false, true, false, seconds(0), "unreachable"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "p" + std::to_string(n++);
    clock.advance(seconds(3600));
    contact(id, c.in, c.out, c.ago);
    // The presence of an entry is enough to count as failing, even with default values.
    if (c.failing) m.dial_backoff.lock()->emplace(id, DialBackoff{});
    const auto r = mesh_peer_status(m, id, c.online);
    EXPECT_EQ(r.reach, c.reach) << id;
    if (c.in) {
      // Cut to whole seconds and reported for old contacts as well: 1,800 s plus 1 ns gives 1800
      // although it is no longer fresh.
      EXPECT_EQ(r.in_age_secs, std::chrono::duration_cast<seconds>(c.ago).count()) << id;
    }
  }
}

TEST_F(StatusFixture, ListRowsSortedWithJournalOnlyMembers) {
  test::TempDir dir;
  auto opened =
      membership_journal_load_or_create(dir.path(), "5e1f0000", {{"0a000000", "Laptop", {}}, {"0c000000", "Desk", {}}});
  ASSERT_TRUE(opened.ok());
  mesh_attach_membership(m, opened->journal);
  mesh_peer_discovered(m, "0c000000", "desk", {*parse_ip_address("10.0.0.3")}, 4000);
  mesh_peer_discovered(m, "0b000000", "stranger", {*parse_ip_address("fd00::1")}, 4000);
  mesh_clip_store(m, "1700000000000-a.kst", Bytes(1, 0), true);
  // Takes the address from 0b000000 and creates 0d000000 with it, so that the new row has an
  // address but no name and no sighting.
  ASSERT_TRUE(mesh_move_address(m, "0b000000", "0d000000", *parse_socket_address("[fd00::1]:4000")).ok());
  clock.advance(seconds(7));

  const auto rows = mesh_peer_status_list(m);
  // 0a000000 comes from the journal alone, and 0c000000, known to both journal and peer table,
  // gets a single row.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].device_id, "0a000000");
  EXPECT_EQ(rows[0].name, "Laptop");
  EXPECT_TRUE(rows[0].trusted);
  EXPECT_FALSE(rows[0].online);
  EXPECT_EQ(rows[0].identity_confirmed, "never");
  EXPECT_EQ(rows[0].pending, 1u);
  EXPECT_EQ(rows[1].device_id, "0b000000");  // moved away: not online, "no", its last sighting
  EXPECT_FALSE(rows[1].online);
  EXPECT_FALSE(rows[1].trusted);
  EXPECT_EQ(rows[1].pending, 0u);
  EXPECT_EQ(rows[1].identity_confirmed, "no");
  EXPECT_EQ(rows[1].last_seen_secs, 7u);
  EXPECT_EQ(rows[2].device_id, "0c000000");
  EXPECT_TRUE(rows[2].online);
  EXPECT_EQ(rows[2].addresses, std::vector<std::string>{"10.0.0.3:4000"});
  EXPECT_EQ(rows[2].reach, "unreachable");  // online, but no contact of its own yet
  EXPECT_EQ(rows[3].addresses, std::vector<std::string>{"[fd00::1]:4000"});
  // Unknown values are written as null, not left out.
  EXPECT_EQ(json::record_encode(rows[3]),
            R"({"device_id":"0d000000","name":"","online":false,"trusted":false,"pending":0,"last_seen_secs":null,)"
            R"("identity_confirmed":"never","addresses":["[fd00::1]:4000"],"reach":"unknown","last_inbound_secs":null,)"
            R"("last_dial_ok_secs":null,"peer_proto":null})");
}

}  // namespace
}  // namespace kst::mesh
