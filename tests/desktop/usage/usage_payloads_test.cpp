/*
 * Pins the exact JSON text of UsageDetail, key order included, once for a local answer and once
 * for one carrying a server quota. The outer record writes camelCase keys while the nested quota
 * keeps snake_case, so the two styles meet in one document.
 */
#include "desktop/usage/usage_payloads.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::usage {
namespace {

TEST(UsagePayloads, LocalRollupWithoutQuota) {
  // An unset quota is written as null and empty devices as [], so the keys are present either way.
  UsageDetail d{"device", 30, false, "local", std::nullopt, {{"file", "lan", "out", 2048, 2}}, {}, 0};
  EXPECT_EQ(json::record_encode(d),
            R"({"scope":"device","windowDays":30,"linked":false,"source":"local","quota":null,)"
            R"("rows":[{"category":"file","transport":"lan","direction":"out","bytes":2048,"count":2}],)"
            R"("devices":[],"peerCount":0})");
}

TEST(UsagePayloads, ServerQuotaNestsSnakeCaseRecords) {
  UsageDetail d;
  d.scope = "all";
  d.window_days = 7;
  d.linked = true;
  d.source = "server";
  // The totals run from 1 to 7 so that swapped fields show: the third value must come out as
  // recv_count 3.
  d.quota = kst::filesend::Usage{20240, 7, {100, 1000, 50}, {1, 2, 3, 4, 5, 6, 7}};
  d.devices = {{"3fa2c81b", "Desk", 10, 20}};
  d.peer_count = 2;
  EXPECT_EQ(json::record_encode(d),
            R"({"scope":"all","windowDays":7,"linked":true,"source":"server","quota":{"day":20240,)"
            R"("window_days":7,"relay":{"used_today":100,"cap":1000,"transfer_max_bytes":50},)"
            R"("totals":{"sent_count":1,"sent_bytes":2,"recv_count":3,"recv_bytes":4,"ok_count":5,)"
            R"("fail_count":6,"relay_bytes":7}},"rows":[],"devices":[{"deviceId":"3fa2c81b","label":"Desk",)"
            R"("bytesOut":10,"bytesIn":20}],"peerCount":2})");
}

}  // namespace
}  // namespace kst::desktop::usage
