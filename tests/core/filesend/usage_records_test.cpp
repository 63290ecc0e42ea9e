/*
 * Pins the JSON text of the usage summary, field order included, and its way back into the same
 * value.
 */
#include "core/filesend/usage_records.hpp"

#include <gtest/gtest.h>

#include "tests/support/decode_table.hpp"

namespace kst::filesend {
namespace {

TEST(UsageRecords, SummaryNestsRelayAndTotalsInServerOrder) {
  // 5000000000 does not fit in 32 bits, so the round trip also covers the wide number. The cap of
  // 0 must be written out, because a missing field fails to decode.
  const Usage u{20261215, 30, {1024, 0, 5000000000}, {1, 2, 3, 4, 5, 6, 7}};
  const std::string text = json::record_encode(u);
  EXPECT_EQ(text,
            R"({"day":20261215,"window_days":30,"relay":{"used_today":1024,"cap":0,"transfer_max_bytes":5000000000},)"
            R"("totals":{"sent_count":1,"sent_bytes":2,"recv_count":3,"recv_bytes":4,"ok_count":5,"fail_count":6,)"
            R"("relay_bytes":7}})");
  auto back = json::record_decode<Usage>(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, u);
  EXPECT_EQ(test::decode_text<UsageRelay>(R"({"used_today":1,"cap":2})"), "missing field `transfer_max_bytes`");
}

}  // namespace
}  // namespace kst::filesend
