/*
 * Checks how the outcome of a LAN connection changes what is known about a peer: whether it is
 * reachable, whether it may be dialled again and which address it has. A completed hello, a whole
 * session and a failed attempt have separate entry points, which work on the mesh state and report
 * to the address book's callbacks. The fixture turns those callbacks into lines of text. Time
 * comes from a manual clock, so back-off periods pass without waiting.
 */
#include "core/lan/peer_addresses.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/lan/frame.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"

namespace kst::lan {
namespace {

struct AddressBookFixture : ::testing::Test {
  AddressBookFixture() {
    // Both callbacks write "id@address", so one comparison covers the peer and its address.
    book.success = [this](std::string_view id, const mesh::SocketAddress& a) {
      successes.push_back(std::string(id) + "@" + mesh::socket_address_text(a));
    };
    book.forget = [this](std::string_view id, const mesh::SocketAddress& a) {
      forgotten.push_back(std::string(id) + "@" + mesh::socket_address_text(a));
    };
  }
  // Dereferences the parse result unchecked, so text must be a well-formed address.
  static mesh::SocketAddress at(std::string_view text) { return *mesh::parse_socket_address(text); }

  ManualClock clock{1'800'000'000'000};
  mesh::MeshState mesh{clock, {}, "5e5e5e5e"};
  PeerAddressBook book;
  std::vector<std::string> successes;
  std::vector<std::string> forgotten;
};

TEST_F(AddressBookFixture, AReachedMemberIsRememberedAndAStrangerOnlyInThePeerTable) {
  mesh::mesh_set_trust(mesh, "0a0a0a0a", true);
  // Starts a back-off first, so that the dial check below can show it being cleared.
  mesh::mesh_dial_failed_backoff(mesh, "0a0a0a0a");
  lan_peer_reached(mesh, "0a0a0a0a", at("192.168.1.20:41952"), book);
  // This id was never trusted: it becomes reachable in the peer table, but the success callback is
  // not called for it.
  lan_peer_reached(mesh, "0b0b0b0b", at("192.168.1.21:41952"), book);
  EXPECT_EQ(successes, std::vector<std::string>{"0a0a0a0a@192.168.1.20:41952"});
  EXPECT_TRUE(mesh::mesh_dial_allowed(mesh, "0a0a0a0a"));  // back-off cleared
  for (const char* id : {"0a0a0a0a", "0b0b0b0b"}) {
    const auto peer = mesh::mesh_peer_copy(mesh, id);
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->reachable);
  }
}

// A peer whose hello completes and whose exchange then fails every time keeps backing off further;
// only a whole session ends the back-off.
TEST_F(AddressBookFixture, AHelloAloneLeavesTheBackOffRunningAndGrowing) {
  using namespace std::chrono_literals;
  const std::string id = "0a0a0a0a";
  const auto addr = at("192.168.1.20:41952");
  mesh::mesh_set_trust(mesh, id, true);
  mesh::mesh_dial_failed_backoff(mesh, id);  // 5 s
  lan_peer_verified(mesh, id, addr, book);
  EXPECT_EQ(successes, std::vector<std::string>{"0a0a0a0a@192.168.1.20:41952"});
  EXPECT_TRUE(mesh::mesh_peer_copy(mesh, id)->reachable);
  // The address is remembered and the peer counts as reachable, yet dialling stays blocked.
  EXPECT_FALSE(mesh::mesh_dial_allowed(mesh, id));
  clock.advance(5s);
  // Dialling is allowed at exactly 5 s, not only after it.
  ASSERT_TRUE(mesh::mesh_dial_allowed(mesh, id));
  lan_peer_verified(mesh, id, addr, book);
  mesh::mesh_dial_failed_backoff(mesh, id);  // the second failure: 15 s
  // Had the hello reset the count of failures, this back-off would be 5 s again and dialling would
  // be allowed by now. At 14 s it is still blocked, and at 14 + 1 = 15 s it opens.
  clock.advance(14s);
  EXPECT_FALSE(mesh::mesh_dial_allowed(mesh, id));
  clock.advance(1s);
  EXPECT_TRUE(mesh::mesh_dial_allowed(mesh, id));
  mesh::mesh_dial_failed_backoff(mesh, id);
  lan_peer_reached(mesh, id, addr, book);
  EXPECT_TRUE(mesh::mesh_dial_allowed(mesh, id));
}

TEST_F(AddressBookFixture, OnlyAnotherDevicesProofMovesTheAddress) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  const auto addr = at("192.168.1.20:41952");
  mesh::mesh_upsert_peer(mesh, "0a0a0a0a", "Desk", {addr});

  // Neither a refused connection nor a failed authentication shows which device holds the address,
  // so it stays with the peer.
  lan_note_peer_address(mesh, "0a0a0a0a", addr, Error("connection refused"), book);
  lan_note_peer_address(mesh, "0a0a0a0a", addr, lan_protocol_error("session frame failed authentication"), book);
  EXPECT_TRUE(forgotten.empty());
  EXPECT_EQ(mesh::mesh_peer_copy(mesh, "0a0a0a0a")->addrs, std::vector<mesh::SocketAddress>{addr});

  // A mismatch was reported, but "bad id!" cannot serve as a device id, so there is no peer to
  // move the address to.
  lan_note_peer_address(mesh, "0a0a0a0a", addr, core_error(CoreError::peer_id_mismatch("0a0a0a0a", "bad id!")), book);
  EXPECT_TRUE(forgotten.empty());
  EXPECT_TRUE(log->contains("lan: 192.168.1.20:41952 answered with an unusable device id; address not moved:"));

  // With a usable id the address leaves 0a0a0a0a and is listed under 0c0c0c0c, which this test had
  // not added before.
  lan_note_peer_address(mesh, "0a0a0a0a", addr, core_error(CoreError::peer_id_mismatch("0a0a0a0a", "0c0c0c0c")), book);
  set_log_sink(previous);
  EXPECT_EQ(forgotten, std::vector<std::string>{"0a0a0a0a@192.168.1.20:41952"});
  EXPECT_TRUE(log->contains("lan: 192.168.1.20:41952 answers as 0c0c0c0c, not 0a0a0a0a; address moved"));
  EXPECT_TRUE(mesh::mesh_peer_copy(mesh, "0a0a0a0a")->addrs.empty());
  EXPECT_EQ(mesh::mesh_peer_copy(mesh, "0c0c0c0c")->addrs, std::vector<mesh::SocketAddress>{addr});
}

}  // namespace
}  // namespace kst::lan
