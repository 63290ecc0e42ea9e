#include "desktop/mesh/device_health_records.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "core/json/write.hpp"

namespace kst::desktop::mesh {
namespace {

constexpr std::uint64_t kNow = 10'000'000'000'000;

TEST(DeviceHealth, PresenceByAgeOfLatestContact) {
  struct Case {
    bool online;
    std::optional<std::uint64_t> contact;
    Presence presence;
    std::optional<std::uint64_t> secs;
  };
  const Case cases[] = {
      {true, kNow - 5000, Presence::kOnline, std::nullopt},
      {false, std::nullopt, Presence::kNever, std::nullopt},
      {false, kNow - 1999, Presence::kSeen, 1},
      {false, kNow - kPresenceSeenMaxAgeMs, Presence::kSeen, 7'776'000},
      {false, kNow - kPresenceSeenMaxAgeMs - 1, Presence::kGone, 7'776'000},
      {false, kNow + 60'000, Presence::kSeen, 0},  // a clock ahead of ours counts as just now
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peer_presence(c.online, c.contact, kNow), c.presence);
    EXPECT_EQ(peer_last_seen_secs(c.online, c.contact, kNow), c.secs);
  }
}

PeerPresence row(const char* id, Presence p, Delivery d, std::uint64_t waiting,
                 std::optional<std::uint64_t> secs = std::nullopt) {
  PeerPresence r;
  r.device_id = id;
  r.presence = p;
  r.online = p == Presence::kOnline;
  r.delivery = d;
  r.waiting = waiting;
  r.last_seen_secs = secs;
  return r;
}

TEST(DeviceHealth, SummaryCountsAndSplitsGone) {
  const PeerSyncSummary s = peer_sync_summary({
      row("aaaaaaaa", Presence::kNever, Delivery::kFirstSync, 3),
      row("bbbbbbbb", Presence::kOnline, Delivery::kUpToDate, 0),
      row("cccccccc", Presence::kGone, Delivery::kWaiting, 99, 8'000'000),
      row("dddddddd", Presence::kSeen, Delivery::kUpToDate, 0, 40),
  });
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_EQ(s.rows[0].device_id, "aaaaaaaa");
  EXPECT_EQ(s.rows[2].device_id, "dddddddd");
  ASSERT_EQ(s.gone.size(), 1u);
  EXPECT_EQ(s.gone[0].device_id, "cccccccc");
  EXPECT_EQ(s.counted, 2u);
  EXPECT_EQ(s.up_to_date, 2u);
  EXPECT_EQ(s.worst, std::nullopt);  // the never-seen and the gone device do not compete
}

TEST(DeviceHealth, WorstRowTieBreaks) {
  struct Case {
    const char* name;
    std::vector<PeerPresence> rows;
    const char* worst;
  };
  const Case cases[] = {
      {"most waiting wins",
       {row("a", Presence::kSeen, Delivery::kWaiting, 2, 900), row("b", Presence::kOnline, Delivery::kWaiting, 7)},
       "b"},
      {"equal waiting: away longer wins",
       {row("a", Presence::kSeen, Delivery::kWaiting, 5, 60), row("b", Presence::kSeen, Delivery::kWaiting, 5, 600)},
       "b"},
      {"equal waiting: no last-seen never displaces",
       {row("a", Presence::kSeen, Delivery::kWaiting, 5, 60), row("b", Presence::kOnline, Delivery::kWaiting, 5)},
       "a"},
      {"equal waiting and time: first in list",
       {row("a", Presence::kSeen, Delivery::kOldVersion, 0, 60),
        row("b", Presence::kSeen, Delivery::kFirstSync, 0, 60)},
       "a"},
  };
  for (const auto& c : cases) {
    const PeerSyncSummary s = peer_sync_summary(c.rows);
    ASSERT_TRUE(s.worst.has_value()) << c.name;
    EXPECT_EQ(s.worst->device_id, c.worst) << c.name;
    EXPECT_EQ(s.up_to_date, 0u) << c.name;
  }
}

TEST(DeviceHealth, WritesPresenceAndSummary) {
  PeerPresence p = row("3fa2c81b", Presence::kSeen, Delivery::kWaiting, 5, 120);
  p.name = "Desk";
  p.reach = Reach::kInboundOnly;
  const std::string p_text =
      R"({"deviceId":"3fa2c81b","name":"Desk","online":false,"presence":"seen","lastSeenSecs":120,)"
      R"("delivery":"waiting","waiting":5,"vectorKnown":false,"reach":"inbound_only"})";
  EXPECT_EQ(json::record_encode(p), p_text);
  EXPECT_EQ(json::record_encode(peer_sync_summary({p})),
            R"({"rows":[)" + p_text + R"(],"gone":[],"upToDate":0,"counted":1,"worst":)" + p_text + "}");
  EXPECT_EQ(json::record_encode(PeerSyncSummary{}), R"({"rows":[],"gone":[],"upToDate":0,"counted":0,"worst":null})");
}

TEST(DeviceHealth, WritesReplicationAndDiagnosticsRows) {
  EXPECT_EQ(json::record_encode(ReplicationRow{"0badf00d", "", std::nullopt, 12, 9, 0}),
            R"({"deviceId":"0badf00d","name":"","lastSeenSecs":null,"producedWatermark":12,)"
            R"("replicatedWatermark":9,"catchingUp":0})");
  const PeerStatusRow r{"0badf00d",         "Lap",        true,           true, IdentityConfirmed::kNo,
                        {"10.0.0.2:47000"}, std::nullopt, Reach::kTwoWay, 30,   true};
  EXPECT_EQ(json::record_encode(r),
            R"({"deviceId":"0badf00d","name":"Lap","online":true,"trusted":true,"identityConfirmed":"no",)"
            R"("addresses":["10.0.0.2:47000"],"waiting":null,"reach":"two_way","lastSeenSecs":30,"vectorKnown":true})");
  // The value-tree form used by support reports sorts the keys.
  EXPECT_EQ(json::write(json::record_to_value(r)),
            R"({"addresses":["10.0.0.2:47000"],"deviceId":"0badf00d","identityConfirmed":"no","lastSeenSecs":30,)"
            R"("name":"Lap","online":true,"reach":"two_way","trusted":true,"vectorKnown":true,"waiting":null})");
  EXPECT_EQ(json::record_encode(DeviceCount{"0badf00d", 4}), R"({"deviceId":"0badf00d","count":4})");
  EXPECT_EQ(json::write(json::record_to_value(DeviceCount{"0badf00d", 4})), R"({"count":4,"deviceId":"0badf00d"})");
}

TEST(DeviceHealth, WordsOfTheStatusFields) {
  const std::pair<IdentityConfirmed, const char*> ids[] = {
      {IdentityConfirmed::kYes, "yes"}, {IdentityConfirmed::kNo, "no"}, {IdentityConfirmed::kNever, "never"}};
  for (auto [v, w] : ids) EXPECT_EQ(json::record_encode(v), std::string("\"") + w + "\"");
  const std::pair<Reach, const char*> reaches[] = {{Reach::kTwoWay, "two_way"},
                                                   {Reach::kInboundOnly, "inbound_only"},
                                                   {Reach::kOutboundOnly, "outbound_only"},
                                                   {Reach::kUnreachable, "unreachable"},
                                                   {Reach::kUnknown, "unknown"}};
  for (auto [v, w] : reaches) EXPECT_EQ(json::record_encode(v), std::string("\"") + w + "\"");
  const std::pair<Delivery, const char*> deliveries[] = {{Delivery::kUpToDate, "up_to_date"},
                                                         {Delivery::kWaiting, "waiting"},
                                                         {Delivery::kFirstSync, "first_sync"},
                                                         {Delivery::kOldVersion, "old_version"}};
  for (auto [v, w] : deliveries) EXPECT_EQ(json::record_encode(v), std::string("\"") + w + "\"");
  EXPECT_EQ(
      json::record_encode(std::vector<Presence>{Presence::kOnline, Presence::kSeen, Presence::kGone, Presence::kNever}),
      R"(["online","seen","gone","never"])");
}

}  // namespace
}  // namespace kst::desktop::mesh
