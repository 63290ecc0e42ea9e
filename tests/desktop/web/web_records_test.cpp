#include "desktop/web/web_records.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop {
namespace {

TEST(WebRecords, StoppedServerWritesNullsAndPermission) {
  WebStatus s;
  s.device_name = "Desk";
  EXPECT_EQ(record_encode(s),
            R"({"enabled":false,"port":null,"host":null,"device_name":"Desk","addresses":[],"preferred_url":null,)"
            R"("ip_url":null,"code":null,"permission":"read_only","sessions":0,"started_at_ms":null,)"
            R"("last_error":null})");
}

TEST(WebRecords, ReplyAddsFirewallHintLast) {
  WebStatusReply r;
  r.enabled = true;
  r.port = 8765;
  r.host = "desk.local";
  r.device_name = "Desk";
  r.addresses = {{"192.168.1.20", "eth0", InterfaceKind::kLan, true},
                 {"fe80::1", "eth0", InterfaceKind::kLinkLocal, false}};
  r.preferred_url = "http://desk.local:8765";
  r.ip_url = "http://192.168.1.20:8765";
  r.code = "482913";
  r.permission = WebPermission::kReadAdd;
  r.sessions = 2;
  r.started_at_ms = 1700000000000;
  r.firewall_hint = true;
  EXPECT_EQ(record_encode(r),
            R"({"enabled":true,"port":8765,"host":"desk.local","device_name":"Desk","addresses":[)"
            R"({"ip":"192.168.1.20","iface":"eth0","kind":"Lan","preferred":true},)"
            R"({"ip":"fe80::1","iface":"eth0","kind":"LinkLocal","preferred":false}],)"
            R"("preferred_url":"http://desk.local:8765","ip_url":"http://192.168.1.20:8765","code":"482913",)"
            R"("permission":"read_add","sessions":2,"started_at_ms":1700000000000,"last_error":null,)"
            R"("firewall_hint":true})");
  // The event carries the status alone.
  const WebStatus& alone = r;
  EXPECT_EQ(record_encode(alone).find("firewall_hint"), std::string::npos);
}

TEST(WebRecords, InterfaceWordsAndSessions) {
  EXPECT_EQ(record_encode(std::vector<InterfaceKind>{InterfaceKind::kLan, InterfaceKind::kGlobalV6, InterfaceKind::kVpn,
                                                     InterfaceKind::kLinkLocal, InterfaceKind::kLoopback,
                                                     InterfaceKind::kVirtual, InterfaceKind::kOther}),
            R"(["Lan","GlobalV6","Vpn","LinkLocal","Loopback","Virtual","Other"])");
  EXPECT_EQ(record_encode(WebSessionInfo{"w1", "192.168.1.30", "Mozilla/5.0 \"x\"", 1700000000000, 1700000005000}),
            R"({"id":"w1","ip":"192.168.1.30","agent":"Mozilla/5.0 \"x\"","connected_ms":1700000000000,)"
            R"("last_active_ms":1700000005000})");
}

}  // namespace
}  // namespace kst::desktop
