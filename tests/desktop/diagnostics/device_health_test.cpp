// The words of Device activity from the trusted devices, the mesh rows, the saved vectors, the
// peer book and the waiting counts: presence by the newest evidence, delivery only from a saved
// vector, the 90-day line, and which device is furthest behind.

#include "desktop/diagnostics/device_health.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::diagnostics {
namespace {

constexpr std::uint64_t kNow = 10'000'000'000;

commands::PeerView mesh_row(std::string id, bool online, std::optional<std::uint64_t> seen_secs = std::nullopt,
                            std::optional<std::uint32_t> proto = std::nullopt) {
  commands::PeerView p;
  p.device_id = std::move(id);
  p.name = "mesh-" + p.device_id;
  p.online = online;
  p.last_seen_secs = seen_secs;
  p.peer_proto = proto;
  p.reach = commands::PeerReach::kTwoWay;
  return p;
}

TEST(DeviceHealth, PresenceDeliveryAndTheGoneLine) {
  DeviceHealthInputs in;
  in.now_ms = kNow;
  in.trusted = {{"never", "Never"}, {"online", "Online"}, {"edge", "Edge"},
                {"gone", "Gone"},   {"old", ""},          {"new", "N"}};
  in.mesh = {mesh_row("online", true), mesh_row("old", false, 5, 6), mesh_row("new", false, 5, 7)};
  in.saved_seen_ms = {{"online", kNow - 1000}, {"edge", kNow - 7'776'000'000}, {"gone", kNow - 7'776'000'001}};
  in.waiting = {{"online", 0}};
  const auto h = device_health_rows(in);
  ASSERT_EQ(h.rows.size(), 5u);
  ASSERT_EQ(h.gone.size(), 1u);
  EXPECT_EQ(h.gone[0].device_id, "gone");

  const auto& never = h.rows[0];
  EXPECT_EQ(never.presence, mesh::Presence::kNever);
  EXPECT_EQ(never.last_seen_secs, std::nullopt);
  EXPECT_EQ(never.delivery, mesh::Delivery::kFirstSync);
  EXPECT_EQ(never.reach, mesh::Reach::kUnknown);

  const auto& online = h.rows[1];
  EXPECT_EQ(online.presence, mesh::Presence::kOnline);
  EXPECT_EQ(online.last_seen_secs, std::nullopt);
  EXPECT_EQ(online.delivery, mesh::Delivery::kUpToDate);
  EXPECT_EQ(online.reach, mesh::Reach::kTwoWay);

  EXPECT_EQ(h.rows[2].presence, mesh::Presence::kSeen);  // exactly 90 days
  EXPECT_EQ(h.rows[2].last_seen_secs, 7'776'000u);
  EXPECT_EQ(h.rows[3].delivery, mesh::Delivery::kOldVersion);
  EXPECT_EQ(h.rows[3].name, "mesh-old");  // an empty trusted name takes the mesh's
  EXPECT_EQ(h.rows[3].last_seen_secs, 5u);
  EXPECT_EQ(h.rows[4].delivery, mesh::Delivery::kFirstSync);
  EXPECT_EQ(h.counted, 4u);
  EXPECT_EQ(h.up_to_date, 2u);  // the device seen 90 days ago holds everything too
}

TEST(DeviceHealth, TheWorstIsTheMostBehindThenTheLongestUnseen) {
  DeviceHealthInputs in;
  in.now_ms = kNow;
  in.trusted = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
  in.saved_seen_ms = {{"a", kNow - 100'000}, {"b", kNow - 4'000'000}, {"c", kNow - 1'000}};
  in.waiting = {{"a", 5}, {"b", 5}, {"c", 3}};
  const auto h = device_health_rows(in);
  ASSERT_TRUE(h.worst.has_value());
  EXPECT_EQ(h.worst->device_id, "b");
  EXPECT_EQ(h.worst->waiting, 5u);

  DeviceHealthInputs none;
  none.now_ms = kNow;
  const auto empty = device_health_rows(none);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.counted, 0u);
  EXPECT_FALSE(empty.worst.has_value());
}

}  // namespace
}  // namespace kst::desktop::diagnostics
