/*
 * Pins the key names and key order of the two progress payloads and the delete result, whose
 * default is written as two zeros.
 */
#include "desktop/dedupe/dedupe_payloads.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::dedupe {
namespace {

TEST(DedupePayloads, ProgressAndResult) {
  EXPECT_EQ(json::record_encode(DedupeScanProgress{40, 900}), R"({"scanned":40,"total":900})");
  EXPECT_EQ(json::record_encode(DedupeDeleteProgress{3, 8}), R"({"done":3,"total":8})");
  EXPECT_EQ(json::record_encode(DedupeDeleteResult{}), R"({"deleted":0,"failed":0})");
}

}  // namespace
}  // namespace kst::desktop::dedupe
