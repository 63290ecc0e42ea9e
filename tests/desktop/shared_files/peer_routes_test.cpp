#include "desktop/shared_files/peer_routes.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/json/parse.hpp"

namespace kst::desktop::shared_files {
namespace {

// A well-formed device key text (32 bytes of `c`).
std::string key_of(char c) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(static_cast<std::uint8_t>(c));
  return base64_encode(bytes);
}

TEST(PeerRoutesTrust, FromTheVaultCopyOrTheSettings) {
  const std::string own = key_of('O');
  kst::vault::VaultFileV3 backup;
  backup.trusted_devices = {{own, "Me", ""}, {key_of('B'), "Bee", ""}, {"not a key", "Bad", ""}};
  const std::vector<settings::ConfigTrustedDevice> configured = {{"1", "Cee", key_of('C')}};
  EXPECT_EQ(trusted_device_keys(backup, configured, own), (TrustedKeys{{key_of('B'), "Bee"}}));
  // A vault copy that does not list this device trusts nobody; without a copy the settings count.
  backup.trusted_devices.erase(backup.trusted_devices.begin());
  EXPECT_TRUE(trusted_device_keys(backup, configured, own).empty());
  EXPECT_EQ(trusted_device_keys(std::nullopt, configured, own), (TrustedKeys{{key_of('C'), "Cee"}}));
}

TEST(PeerRoutesTable, ListedByNameTiesInOrderUntrustedDropped) {
  PeerRoutes routes;
  routes.lan_seen(key_of('Z'), "Same", {{"10.0.0.2", 1}});
  routes.lan_seen(key_of('Y'), "Same", {{"10.0.0.3", 1}});
  routes.lan_seen(key_of('X'), "Alpha", {});
  routes.lan_seen(key_of('W'), "Gone", {});
  const TrustedKeys trusted = {{key_of('Z'), "Same"}, {key_of('Y'), "Same"}, {key_of('X'), "Alpha"}};
  const auto listed = routes.listing(trusted);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].key, key_of('X'));
  EXPECT_EQ(listed[1].key, key_of('Z'));  // equal names keep the table's order
  EXPECT_EQ(listed[2].key, key_of('Y'));
  EXPECT_FALSE(routes.find(key_of('W')));
}

TEST(PeerRoutesTable, DirectoryListsOnlyTrustedDevicesAndClearsTheRest) {
  PeerRoutes routes;
  routes.lan_seen(key_of('B'), "Bee", {});
  const TrustedKeys trusted = {{key_of('B'), "Bee"}, {key_of('C'), "Cee"}};
  auto answer = json::parse(R"({"devices":[{"device_id":"d1","vault_pub":")" + key_of('C') +
                            R"("},{"device_id":"d2","vault_pub":"stranger"},{"vault_pub":")" + key_of('B') + R"("}]})");
  ASSERT_TRUE(answer.ok());
  routes.directory(trusted, *answer);
  EXPECT_EQ(routes.find(key_of('C'))->relay_device, "d1");
  EXPECT_TRUE(routes.find(key_of('C'))->internet);
  EXPECT_FALSE(routes.find(key_of('B'))->internet) << "an item without a device id is skipped";
  EXPECT_FALSE(routes.find("stranger"));
  routes.directory(trusted, *json::parse("{}"));
  EXPECT_FALSE(routes.find(key_of('C'))->internet);
}

// An address that answered stays first until another one has answered: a later announcement of the
// same key (by anybody on the network) is only tried after it.
TEST(PeerRoutesTable, AConfirmedAddressIsReplacedOnlyByOneThatAnswered) {
  PeerRoutes routes;
  const platform::TcpAddress real{"10.0.0.5", 41955}, other{"10.0.0.66", 41955};
  routes.lan_seen(key_of('B'), "Bee", {real});
  routes.confirm(key_of('B'), real);
  routes.lan_seen(key_of('B'), "Bee", {other});
  EXPECT_EQ(routes.find(key_of('B'))->addresses(), (std::vector<platform::TcpAddress>{real, other}));
  routes.confirm(key_of('B'), other);
  EXPECT_EQ(routes.find(key_of('B'))->addresses(), (std::vector<platform::TcpAddress>{other}));
  EXPECT_EQ(routes.find(key_of('B'))->name, "Bee");
}

}  // namespace
}  // namespace kst::desktop::shared_files
