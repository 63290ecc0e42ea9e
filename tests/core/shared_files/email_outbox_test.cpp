/*
 * Checks how a queued email entry is decoded from JSON, as an object or as an array, and which ids
 * are accepted as file names.
 */
#include "core/shared_files/email_outbox.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "tests/support/decode_table.hpp"

namespace kst::shared_files {
namespace {

using test::kDecodes;

TEST(OutboxEntry, EdgeCases) {
  // `attempts` may be left out, in both forms, but may not be null. 4294967296 is 2^32, one past
  // the largest u32. Three array values are too few, though the error speaks of all 5.
  const test::DecodeCase cases[] = {
      {R"({"id":"a","to_email":"b","paths":[],"queued_at_ms":1})", kDecodes},
      {R"({"id":"a","to_email":"b","paths":[],"queued_at_ms":1,"attempts":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","to_email":"b","paths":[],"queued_at_ms":1,"attempts":null})", "invalid type: null, expected u32"},
      {R"({"id":"a","to_email":"b","paths":"/x","queued_at_ms":1})",
       "invalid type: string \"/x\", expected a sequence"},
      {R"(["a","b",[],1])", kDecodes},
      {R"(["a","b",[]])", "invalid length 3, expected struct OutboxEntry with 5 elements"},
  };
  test::expect_decode_texts<OutboxEntry>(cases);
  auto four = json::record_decode<OutboxEntry>(R"(["a","b",["p"],1])");
  ASSERT_TRUE(four.ok());
  EXPECT_EQ(four->attempts, 0u);
}

TEST(OutboxEntry, IdsThatMayNameAFile) {
  // The long id has 64 characters, the most allowed; the one refused below has 65.
  for (std::string_view id : {"a", "Z9-_", "0123456789012345678901234567890123456789012345678901234567890123"})
    EXPECT_TRUE(outbox_id_valid(id)) << id;
  // As a file name, an id with a separator or `..` could reach another directory.
  for (std::string_view id : {"", "..", "a/b", "a\\b", "a.b", "ä", "a b",
                              "01234567890123456789012345678901234567890123456789012345678901234"})
    EXPECT_FALSE(outbox_id_valid(id)) << id;
}

}  // namespace
}  // namespace kst::shared_files
