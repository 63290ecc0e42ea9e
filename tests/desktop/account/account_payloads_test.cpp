#include "desktop/account/account_payloads.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::account {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

OwnDeviceDto dev(const char* id, std::optional<std::uint64_t> seen) {
  OwnDeviceDto d;
  d.device_id = id;
  d.name = id;
  d.platform = "windows";
  d.last_seen_at = seen;
  return d;
}

TEST(AccountPayloads, OnlineWithinThirtySeconds) {
  EXPECT_TRUE(own_device_online(kNow - 30, kNow));
  EXPECT_FALSE(own_device_online(kNow - 31, kNow));
  EXPECT_TRUE(own_device_online(kNow + 5, kNow));
  EXPECT_FALSE(own_device_online(std::nullopt, kNow));
}

TEST(AccountPayloads, OwnDevicesKeepRecentAndThisOne) {
  const auto list =
      own_devices_list({dev("me", std::nullopt), dev("edge", kNow - kOwnDeviceKeepSecs),
                        dev("old", kNow - kOwnDeviceKeepSecs - 1), dev("never", std::nullopt), dev("now", kNow - 2)},
                       "me", kNow);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].device_id, "me");
  EXPECT_EQ(list[1].device_id, "edge");
  EXPECT_EQ(list[2].device_id, "now");
  EXPECT_EQ(json::record_encode(list[0]),
            R"({"deviceId":"me","name":"me","platform":"windows","lastSeenAt":null,"revoked":false,)"
            R"("online":false,"isThisDevice":true})");
  EXPECT_EQ(json::record_encode(list[2]),
            R"({"deviceId":"now","name":"now","platform":"windows","lastSeenAt":1699999998,"revoked":false,)"
            R"("online":true,"isThisDevice":false})");
  EXPECT_EQ(json::record_encode(own_devices_list({dev("old", kNow - 3'000'000)}, "me", kNow)), "[]");
}

TEST(AccountPayloads, StatusAndDeepLink) {
  EXPECT_EQ(json::record_encode(AccountStatus{}),
            R"({"linked":false,"email":null,"deviceId":null,"fingerprint":null,"pending":false,"pendingEmail":null,)"
            R"("serverConfigured":false})");
  EXPECT_EQ(json::record_encode(
                AccountStatus{true, "ada@example.com", "d-17", "ab12 cd34 ef56 0789", true, "new@example.com", true}),
            R"({"linked":true,"email":"ada@example.com","deviceId":"d-17","fingerprint":"ab12 cd34 ef56 0789",)"
            R"("pending":true,"pendingEmail":"new@example.com","serverConfigured":true})");
  EXPECT_EQ(json::record_encode(DeepLinkCode{"K7Q2", std::nullopt}), R"({"code":"K7Q2","base":null})");
  EXPECT_EQ(json::record_encode(DeepLinkCode{"K7Q2", "https://api.example"}),
            R"({"code":"K7Q2","base":"https://api.example"})");
  EXPECT_EQ(json::record_encode(std::optional<DeepLinkCode>{}), "null");
}

}  // namespace
}  // namespace kst::desktop::account
