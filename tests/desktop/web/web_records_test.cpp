/*
 * Compares the JSON of one session record with an exact string, which pins key names, key order,
 * plain integers and escaped quotes.
 */
#include "desktop/web/web_records.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::web {
namespace {

TEST(WebRecords, SessionInfoKeysInOrder) {
  EXPECT_EQ(
      json::record_encode(WebSessionInfo{"w1", "192.168.1.30", "Mozilla/5.0 \"x\"", 1700000000000, 1700000005000}),
      R"({"id":"w1","ip":"192.168.1.30","agent":"Mozilla/5.0 \"x\"","connected_ms":1700000000000,)"
      R"("last_active_ms":1700000005000})");
}

}  // namespace
}  // namespace kst::desktop::web
