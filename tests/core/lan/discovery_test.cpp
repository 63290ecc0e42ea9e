#include "core/lan/discovery.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"

namespace kst::lan {
namespace {

TEST(MdnsTxtValue, ControlsGoAndLongValuesAreCutOnACharacterBoundary) {
  EXPECT_EQ(mdns_txt_value_clean(std::string(70, 'a')), std::string(63, 'a'));
  // "é" is two bytes: at bytes 62..63 it would be split, so it goes whole.
  EXPECT_EQ(mdns_txt_value_clean(std::string(62, 'a') + "\xC3\xA9" + "zz"), std::string(62, 'a'));
  EXPECT_EQ(mdns_txt_value_clean("my\tdesk\x7f\xC2\x85!"), "mydesk!");
  EXPECT_EQ(mdns_txt_value_clean("caf\xC3\xA9"), "caf\xC3\xA9");
  // The name is clipped like every other value, so a long display name cannot fail the registration.
  const auto txt = mesh_service_txt("a1b2c3d4", std::string(300, 'n'));
  ASSERT_EQ(txt.size(), 3u);
  EXPECT_EQ(txt[0], (std::pair<std::string, std::string>{"id", "a1b2c3d4"}));
  EXPECT_EQ(txt[1].second, std::string(63, 'n'));
  EXPECT_EQ(txt[2], (std::pair<std::string, std::string>{"v", "1"}));
}

TEST(MdnsCtl, ParseTable) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"8080", 8080},          {"+8080", 8080},           {"65535", 65535},    {"0", 0},
      {"65536", std::nullopt}, {"-1", std::nullopt},      {"+", std::nullopt}, {"", std::nullopt},
      {"80a", std::nullopt},   {"0080800", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(lan_mdns_ctl_parse(text), want) << "\"" << text << "\"";
}

TEST(MdnsResolvedAddresses, SortedIpv4FirstWithoutRepeats) {
  std::vector<mesh::IpAddress> in;
  for (const char* t : {"192.168.1.9", "fe80::1", "192.168.1.9", "10.0.0.2"}) in.push_back(*mesh::parse_ip_address(t));
  std::vector<std::string> out;
  for (const auto& ip : lan_mdns_resolved_to_peer(in)) out.push_back(mesh::ip_address_text(ip));
  EXPECT_EQ(out, (std::vector<std::string>{"10.0.0.2", "192.168.1.9", "fe80::1"}));
  EXPECT_EQ(mdns_instance_label("a1b2c3d4._kestralon._tcp.local"), "a1b2c3d4");
  EXPECT_EQ(mdns_instance_label("plain"), "plain");
}

struct DiscoveryFixture : ::testing::Test {
  ManualClock clock;
  mesh::MeshState state{clock, [](std::span<std::uint8_t>) -> Status { return Error("no randomness"); }, "a1b2c3d4"};
  SightingsTable sightings;
  std::vector<std::string> touched;
  std::vector<std::string> online;
  DiscoveryContext ctx{state, sightings, "a1b2c3d4", [this](std::string_view id) { touched.emplace_back(id); }};
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> before = set_log_sink(log);

  DiscoveryFixture() {
    *state.peer_online_sink.lock() = [this](std::string id) { online.push_back(std::move(id)); };
  }
  ~DiscoveryFixture() override { set_log_sink(before); }

  static ResolvedService service(std::string id, std::uint16_t port = 41952,
                                 std::vector<std::string> addrs = {"10.77.0.2"}) {
    ResolvedService s{id + "._kestralon._tcp.local", {}, std::move(addrs), port};
    if (!id.empty()) s.txt.emplace_back("id", id);
    s.txt.emplace_back("name", "desk " + id);
    return s;
  }
};

TEST_F(DiscoveryFixture, OwnAndUnusableAnnouncementsLeaveNoTrace) {
  lan_discovery_resolved(ctx, service("a1b2c3d4"));
  lan_discovery_resolved(ctx, service(""));
  auto bad = service("x");
  bad.txt[0].second = "not an id!";
  lan_discovery_resolved(ctx, bad);
  EXPECT_TRUE(log->lines().empty());
  EXPECT_TRUE(sightings.lock()->empty());
  EXPECT_TRUE(state.peers.lock()->empty());
  EXPECT_TRUE(touched.empty());
}

TEST_F(DiscoveryFixture, ATrustedPeerComesOnlineOnceAndAgainAfterItsRemoval) {
  mesh::mesh_set_trust(state, "0b0c0d0e", true);
  auto s = service("0b0c0d0e", 41952, {"10.77.0.2", "10.77.0.2"});
  s.txt.emplace_back("ctl", "+8080");
  lan_discovery_resolved(ctx, s);
  lan_discovery_resolved(ctx, s);  // the same again while online: logged, refreshed, no second wake
  EXPECT_EQ(online, (std::vector<std::string>{"0b0c0d0e"}));
  EXPECT_EQ(log->lines().size(), 2u);
  EXPECT_TRUE(log->contains("lan: discovered peer 0b0c0d0e (desk 0b0c0d0e) on port 41952"));
  const auto seen = sightings.lock()->at("0b0c0d0e");
  EXPECT_EQ(seen.ctl, std::optional<std::uint16_t>(8080));
  ASSERT_EQ(seen.addresses.size(), 1u);
  EXPECT_EQ(touched.size(), 2u);

  lan_discovery_removed(ctx, "0b0c0d0e._kestralon._tcp.local");
  EXPECT_TRUE(log->contains("lan: peer 0b0c0d0e went offline"));
  EXPECT_FALSE(state.peers.lock()->at("0b0c0d0e").reachable);
  EXPECT_EQ(sightings.lock()->count("0b0c0d0e"), 1u);  // only the peer table marks it offline
  lan_discovery_resolved(ctx, s);
  EXPECT_EQ(online.size(), 2u);
}

TEST_F(DiscoveryFixture, AnAnnouncementNeverGrantsTrust) {
  auto s = service("0f0f0f0f");
  s.txt.erase(s.txt.begin() + 1);  // no name: an empty pair of parentheses
  lan_discovery_resolved(ctx, s);
  EXPECT_TRUE(log->contains("lan: discovered peer 0f0f0f0f () on port 41952"));
  EXPECT_TRUE(online.empty());
  EXPECT_FALSE(mesh::mesh_is_trusted(state, "0f0f0f0f"));
  EXPECT_EQ(state.peers.lock()->count("0f0f0f0f"), 1u);
  lan_discovery_removed(ctx, "nobody._kestralon._tcp.local");  // names no peer: only the line
  EXPECT_TRUE(log->contains("lan: peer nobody went offline"));
}

}  // namespace
}  // namespace kst::lan
