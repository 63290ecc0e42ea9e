/*
 * Follows entries of the peer table through announcements, upserts, manual records, discovery and
 * address moves, then checks who counts as trusted and which key binds an id. mesh_peer_copy hands
 * out a copy, empty for an unknown id, so the tests fetch it again after a change. Trust has two
 * sources: the trusted_ids set, or the membership journal once one is attached. Events meant for
 * the worker land in the fixture's list through the online sink.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/mesh/mesh_state.hpp"
#include "core/mesh/mesh_status.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::mesh {
namespace {

// Takes the parse result as present, so the text must be a valid address with a port; ip likewise
// needs a bare address.
SocketAddress sa(const char* text) { return *parse_socket_address(text); }
IpAddress ip(const char* text) { return *parse_ip_address(text); }

struct PeersFixture : ::testing::Test {
  ManualClock clock;
  MeshState m{clock, nullptr, "5e1f0000"};
  std::vector<std::string> online;
  void SetUp() override {
    *m.peer_online_sink.lock() = [this](std::string id) { online.push_back(std::move(id)); };
  }
};

TEST_F(PeersFixture, AnnounceCleansTheNameAndChecksTheId) {
  // 201 characters, the last one a zero-width space, come out as 64 letters.
  ASSERT_TRUE(mesh_peer_announce(m, "desk-1", std::string(200, 'n') + "\u200b").ok());
  EXPECT_EQ(mesh_peer_copy(m, "desk-1")->name, std::string(64, 'n'));
  EXPECT_TRUE(mesh_peer_copy(m, "desk-1")->reachable);
  EXPECT_FALSE(mesh_peer_announce(m, std::string(65, 'a'), "x").ok());
  EXPECT_FALSE(mesh_peer_copy(m, std::string(65, 'a')));
}

TEST_F(PeersFixture, UpsertKeepsFourNewestAndNeverRenames) {
  mesh_upsert_peer(m, "p", "first",
                   {sa("10.0.0.1:1"), sa("10.0.0.2:2"), sa("10.0.0.3:3"), sa("10.0.0.4:4"), sa("10.0.0.5:5")});
  auto p = *mesh_peer_copy(m, "p");
  EXPECT_EQ(p.addrs,
            (std::vector<SocketAddress>{sa("10.0.0.5:5"), sa("10.0.0.4:4"), sa("10.0.0.3:3"), sa("10.0.0.2:2")}));
  // The port comes from the first address given and stays, though that address has left the list.
  EXPECT_EQ(p.port, 1);
  EXPECT_FALSE(p.reachable);
  mesh_upsert_peer(m, "p", "second", {sa("10.0.0.9:9")});
  p = *mesh_peer_copy(m, "p");
  EXPECT_EQ(p.name, "first");
  EXPECT_EQ(p.port, 1);
  mesh_upsert_peer(m, "p", "third", {});
  EXPECT_EQ(mesh_peer_copy(m, "p")->addrs.size(), 4u);
}

TEST_F(PeersFixture, ManualPeerReplacesTheEntryWhole) {
  mesh_upsert_peer(m, "p", "n", {sa("10.0.0.1:1")});
  DeviceKey key{};
  key.fill(3);
  // A key is stored just for a known peer that has none; even the same key is refused a second
  // time.
  ASSERT_FALSE(mesh_set_peer_device_key(m, "unknown", key));
  ASSERT_TRUE(mesh_set_peer_device_key(m, "p", key));
  ASSERT_FALSE(mesh_set_peer_device_key(m, "p", key));
  mesh_record_manual_peer(m, "p", "hand", sa("192.168.0.7:4100"));
  const auto p = *mesh_peer_copy(m, "p");
  // Recording by hand drops the key and the learnt addresses; the typed address is found through
  // mesh_peer_socket_addrs, not in addrs.
  EXPECT_FALSE(p.device_key);
  EXPECT_TRUE(p.addrs.empty());
  EXPECT_TRUE(p.manual && p.reachable);
  EXPECT_EQ(mesh_peer_socket_addrs(p), std::vector<SocketAddress>{sa("192.168.0.7:4100")});
  mesh_peer_gone(m, "p");
  EXPECT_TRUE(mesh_peer_copy(m, "p")->reachable);  // a manual peer keeps its flag
}

TEST_F(PeersFixture, DiscoveryResetsBackoffOnlyOnAChangeAndTellsTheWorkerOnce) {
  m.trusted_ids.lock()->insert("p");
  auto discovered = [&](std::vector<IpAddress> ips, std::uint16_t port) {
    mesh_peer_discovered(m, "p", "n", ips, port);
  };
  // Plants an entry whose survival tells whether the next discovery reset the back-off.
  auto mark = [&] { m.dial_backoff.lock()->insert_or_assign("p", DialBackoff{}); };
  discovered({ip("10.0.0.1"), ip("10.0.0.2")}, 4000);
  EXPECT_EQ(online, std::vector<std::string>{"p"});
  mark();
  discovered({ip("10.0.0.2"), ip("10.0.0.1")}, 4000);  // the same, in another order
  EXPECT_TRUE(m.dial_backoff.lock()->contains("p"));
  EXPECT_EQ(online.size(), 1u);  // nothing changed: no event
  discovered({ip("10.0.0.2"), ip("10.0.0.1")}, 4001);
  EXPECT_FALSE(m.dial_backoff.lock()->contains("p"));
  mark();
  discovered({ip("10.0.0.2")}, 4001);  // one IP fewer
  EXPECT_FALSE(m.dial_backoff.lock()->contains("p"));
  EXPECT_EQ(online.size(), 3u);  // a new port, then other addresses: the worker flushes to them
  mesh_peer_gone(m, "p");
  // The address is the same as before, but the peer had gone, so coming back is a change and gives
  // the fourth event.
  discovered({ip("10.0.0.2")}, 4001);
  EXPECT_EQ(online.size(), 4u);
  mesh_peer_discovered(m, "stranger", "s", {ip("10.0.0.9")}, 1);
  EXPECT_EQ(online.size(), 4u);  // not trusted
}

TEST_F(PeersFixture, MoveAddress) {
  // The result is true when the address was taken away from the first id. Moving to the same id
  // does nothing and leaves no entry behind.
  EXPECT_FALSE(*mesh_move_address(m, "x", "x", sa("10.0.0.1:4000")));
  EXPECT_FALSE(mesh_peer_copy(m, "x"));
  EXPECT_FALSE(*mesh_move_address(m, "x", "y", sa("10.0.0.1:4000")));  // X unknown: only Y learns it
  EXPECT_EQ(mesh_peer_copy(m, "y")->addrs, std::vector<SocketAddress>{sa("10.0.0.1:4000")});
  EXPECT_FALSE(mesh_move_address(m, "x", "bad id", sa("10.0.0.1:4000")).ok());

  mesh_peer_discovered(m, "x", "x", {ip("10.0.0.2")}, 4000);
  // The address matches the IP and port of x's entry, and it is the last one there, so x ends up
  // unreachable and marked as a mismatch.
  EXPECT_TRUE(*mesh_move_address(m, "x", "y", sa("10.0.0.2:4000")));
  const auto x = *mesh_peer_copy(m, "x");
  EXPECT_TRUE(x.ips.empty());
  EXPECT_TRUE(x.id_mismatch);
  EXPECT_FALSE(x.reachable);
  EXPECT_EQ(mesh_peer_copy(m, "y")->addrs.front(), sa("10.0.0.2:4000"));
}

TEST_F(PeersFixture, TrustFollowsTheJournalWhenOneIsAttached) {
  mesh_set_trust(m, "0a000000", true);
  EXPECT_TRUE(mesh_is_trusted(m, "0a000000"));
  mesh_set_trust(m, "0a000000", false);
  EXPECT_FALSE(mesh_is_trusted(m, "0a000000"));

  test::TempDir dir;
  auto opened = membership_journal_load_or_create(dir.path(), "5e1f0000", {});
  ASSERT_TRUE(opened.ok());
  mesh_attach_membership(m, opened->journal);
  m.trusted_ids.lock()->insert("0b000000");
  EXPECT_FALSE(mesh_is_trusted(m, "0b000000"));  // the set is not consulted beside a journal
  mesh_set_trust(m, "0b000000", true);
  EXPECT_TRUE(opened->journal->contains("0b000000"));
  EXPECT_TRUE(mesh_is_trusted(m, "0b000000"));

  // A broken journal lock trusts nobody.
  try {
    // Unwinding with the guard alive breaks the peer table; its readers below then return nothing
    // instead of throwing.
    auto l = m.peers.lock();
    throw std::runtime_error("holder died");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mesh_peer_copy(m, "0b000000"));
  EXPECT_TRUE(mesh_peer_address_table(m).empty());
}

// Trust in a session is the key on record for the id, never the first key it shows.
TEST_F(PeersFixture, OnlyTheRecordedKeyBindsAnId) {
  DeviceKey recorded{}, other{};
  recorded.fill(1);
  other.fill(2);
  // Makes the id a member as well as recording its key: no mesh_set_trust call is needed for
  // kBound below.
  mesh_set_trusted_key(m, "0a000001", recorded);
  mesh_set_trust(m, "0a000002", true);  // trusted with no key on record
  struct Case {
    const char* id;
    std::optional<DeviceKey> proved;
    KeyBinding want;
  };
  // Membership decides before the key does, so 0a000003 gets kNotMember in spite of showing one.
  const Case cases[] = {
      {"0a000001", recorded, KeyBinding::kBound},           {"0a000001", other, KeyBinding::kDifferentKey},
      {"0a000001", std::nullopt, KeyBinding::kNoKeyProved}, {"0a000002", other, KeyBinding::kNoKeyOnRecord},
      {"0a000003", recorded, KeyBinding::kNotMember},
  };
  for (const auto& c : cases) EXPECT_EQ(mesh_key_binding(m, c.id, c.proved), c.want) << c.id;
  // A key shown once is not learnt: the same answer the second time.
  EXPECT_EQ(mesh_key_binding(m, "0a000002", other), KeyBinding::kNoKeyOnRecord);
  mesh_set_trust(m, "0a000001", false);
  EXPECT_EQ(mesh_key_binding(m, "0a000001", recorded), KeyBinding::kNotMember);
}

// Announcements from anyone cannot grow the table without bound: past its size the oldest entry
// nothing proved goes, members and verified peers stay, and an announcement alone is not listed.
TEST_F(PeersFixture, AnnouncementsNeitherGrowTheTableNorListAsDevices) {
  m.trusted_ids.lock()->insert("0b000001");
  mesh_peer_discovered(m, "0b000001", "member", {ip("10.0.0.1")}, 41952);
  mesh_note_verified(m, "0b000002", sa("10.0.0.2:41952"));
  for (int i = 0; i < 300; ++i) {
    // A step before each announcement gives them distinct ages, so that the oldest is well
    // defined.
    clock.advance(std::chrono::milliseconds(1));
    mesh_peer_discovered(m, fmt::format("c{:07x}", i), "stranger", {ip("10.0.1.1")}, 41952);
  }
  // 302 ids went in; the table stops at kPeerTableMax by dropping strangers, of which the newest,
  // c000012b, is still there.
  EXPECT_EQ(m.peers.lock()->size(), kPeerTableMax);
  EXPECT_TRUE(mesh_peer_copy(m, "0b000001"));
  EXPECT_TRUE(mesh_peer_copy(m, "0b000002"));
  EXPECT_FALSE(mesh_peer_copy(m, "c0000000")) << "the oldest announcement stays";
  EXPECT_TRUE(mesh_peer_copy(m, fmt::format("c{:07x}", 299)));
  std::vector<std::string> listed;
  for (const auto& e : mesh_peer_status_list(m)) listed.push_back(e.device_id);
  EXPECT_EQ(listed, (std::vector<std::string>{"0b000001", "0b000002"}));
}

}  // namespace
}  // namespace kst::mesh
