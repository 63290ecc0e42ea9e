/*
 * Fixes the JSON form of usage rows in both directions: the exact text written for a list, and
 * what the reader accepts or refuses for a single row. Error texts are compared too, so a change
 * in wording fails here.
 */
#include "desktop/usage/usage_row.hpp"

#include <gtest/gtest.h>

#include "tests/support/decode_table.hpp"

namespace kst::desktop::usage {
namespace {

using test::kDecodes;

// The list is a bare array with no wrapper object, and a zero such as bytes 0 is written out, not
// skipped.
TEST(UsageRow, PayloadRoundTripsAsBareArray) {
  const std::vector<UsageRow> rows = {{"d1", 20261215, "clipboard", "lan", "out", 1024, 3, 1765800000},
                                      {"d1", 20261214, "filesend", "relay", "in", 0, 1, 1765700000}};
  const std::string text = usage_rows_serialize(rows);
  EXPECT_EQ(text, R"([{"device_id":"d1","day":20261215,"category":"clipboard","transport":"lan","direction":"out",)"
                  R"("bytes":1024,"count":3,"reported_at":1765800000},{"device_id":"d1","day":20261214,)"
                  R"("category":"filesend","transport":"relay","direction":"in","bytes":0,"count":1,)"
                  R"("reported_at":1765700000}])");
  auto back = usage_rows_deserialize(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, rows);
}

TEST(UsageRow, EdgeCases) {
  // An unknown key is ignored, but a missing field, a negative count of bytes or a day given as a
  // string is refused. A row may also be a plain array in field order, and then the length must be
  // exactly 8.
  const test::DecodeCase cases[] = {
      {R"({"device_id":"d","day":1,"category":"other","transport":"t","direction":"in","bytes":1,"count":1,)"
       R"("reported_at":1,"extra":[1]})",
       kDecodes},
      {R"({"device_id":"d","day":1,"category":"c","transport":"t","direction":"in","bytes":-1,"count":1,)"
       R"("reported_at":1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"device_id":"d","day":"20261215","category":"c","transport":"t","direction":"in","bytes":1,)"
       R"("count":1,"reported_at":1})",
       "invalid type: string \"20261215\", expected i64"},
      {R"({"device_id":"d","day":1,"category":"c","transport":"t","direction":"in","bytes":1,"count":1})",
       "missing field `reported_at`"},
      {R"(["d",1,"c","t","in",1,1])", "invalid length 7, expected struct UsageRow with 8 elements"},
      {R"(["d",1,"c","t","in",1,1,1])", kDecodes},
  };
  test::expect_decode_texts<UsageRow>(cases);
}

}  // namespace
}  // namespace kst::desktop::usage
