/*
 * Pins the JSON text of a peer record, first with its defaults and then through an encode and
 * decode round trip.
 */
#include "desktop/commands/status_records.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::commands {
namespace {

TEST(PeerView, NeverSeenPeerWritesNullsInsteadOfLeavingKeysOut) {
  PeerView p;
  p.device_id = "0a1b2c3d";
  p.name = "Laptop";
  EXPECT_EQ(json::record_encode(p),
            R"({"device_id":"0a1b2c3d","name":"Laptop","online":false,"trusted":false,"pending":0,)"
            R"("last_seen_secs":null,"identity_confirmed":"never","reach":"unknown","last_inbound_secs":null,)"
            R"("last_dial_ok_secs":null,"addresses":[],"peer_proto":null})");

  p.online = p.trusted = true;
  p.pending = 3;
  // Zero is a real time here and must come back as 0, not as the null of a peer never seen.
  // last_inbound_secs stays unset, so the same round trip also proves that null reads back as
  // empty.
  p.last_seen_secs = 0;
  p.identity_confirmed = "confirmed 2 min ago";
  p.reach = PeerReach::kInboundOnly;
  p.last_dial_ok_secs = 90;
  p.addresses = {"192.168.1.9:41952"};
  p.peer_proto = 11;
  auto back = json::record_decode<PeerView>(json::record_encode(p));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, p);
}

}  // namespace
}  // namespace kst::desktop::commands
