#include "core/web/web_status.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::web {
namespace {

constexpr std::string_view kStoppedKeys =
    R"({"enabled":false,"port":null,"host":null,"device_name":"Desk","addresses":[],"preferred_url":null,)"
    R"("ip_url":null,"code":null,"permission":"read_only","sessions":0,"started_at_ms":null,"last_error":null)";

TEST(WebStatus, StoppedServerWritesAllTwelveKeysWithNulls) {
  WebStatus s;
  s.device_name = "Desk";
  EXPECT_EQ(json::record_encode(s), std::string(kStoppedKeys) + "}");

  WebStatusReply r;
  static_cast<WebStatus&>(r) = s;
  r.firewall_hint = true;
  EXPECT_EQ(json::record_encode(r), std::string(kStoppedKeys) + R"(,"firewall_hint":true})");
}

TEST(WebStatus, RunningServerRoundTrips) {
  WebStatusReply r;
  r.enabled = true;
  r.port = 41960;
  r.host = "desk.local";
  r.device_name = "Desk";
  r.addresses = {{"192.168.1.4", "eth0", InterfaceKind::kLan, true},
                 {"fe80::1", "eth0", InterfaceKind::kLinkLocal, false}};
  r.preferred_url = "http://desk.local:41960/";
  r.ip_url = "http://192.168.1.4:41960/";
  r.code = "123456";
  r.permission = WebPermission::kReadAdd;
  r.sessions = 2;
  r.started_at_ms = 1765800000000;
  const std::string text = json::record_encode(r);
  EXPECT_EQ(text,
            R"({"enabled":true,"port":41960,"host":"desk.local","device_name":"Desk","addresses":[{"ip":"192.168.1.4",)"
            R"("iface":"eth0","kind":"Lan","preferred":true},{"ip":"fe80::1","iface":"eth0","kind":"LinkLocal",)"
            R"("preferred":false}],"preferred_url":"http://desk.local:41960/","ip_url":"http://192.168.1.4:41960/",)"
            R"("code":"123456","permission":"read_add","sessions":2,"started_at_ms":1765800000000,"last_error":null,)"
            R"("firewall_hint":false})");
  auto back = json::record_decode<WebStatusReply>(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, r);
  // The event carries the status alone.
  const WebStatus& alone = r;
  EXPECT_EQ(json::record_encode(alone).find("firewall_hint"), std::string::npos);
}

TEST(WebStatus, InterfaceKindWords) {
  EXPECT_EQ(json::record_encode(std::vector<InterfaceKind>{
                InterfaceKind::kLan, InterfaceKind::kGlobalV6, InterfaceKind::kVpn, InterfaceKind::kLinkLocal,
                InterfaceKind::kLoopback, InterfaceKind::kVirtual, InterfaceKind::kOther}),
            R"(["Lan","GlobalV6","Vpn","LinkLocal","Loopback","Virtual","Other"])");
}

}  // namespace
}  // namespace kst::web
