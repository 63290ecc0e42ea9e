/*
 * Pins the JSON text of a catalog page and of a share's status, and what is accepted when a page
 * comes from a peer. One literal serves as both the expected output and the input of the round
 * trip, so a change made to writer and reader alike still fails. Refusals are compared by their
 * exact text.
 */
#include "core/shared_files/catalog_records.hpp"

#include <gtest/gtest.h>

#include "core/json/error.hpp"
#include "core/json/record.hpp"

namespace kst::shared_files {
namespace {

// Covers a directory without a modified time, a file inside it whose name needs escaping, and an
// absent next, which is written as null.
const CatalogPage kLast{
    "s1",
    "r7",
    {{"e1", "", "docs", true, 0, std::nullopt, "v0"}, {"e2", "e1", "a \"b\".txt", false, 12, 1700000000, "v3"}},
    std::nullopt,
    2,
    1,
    1700000100};
constexpr const char* kLastText =
    R"({"share_id":"s1","revision":"r7","entries":[{"id":"e1","parent":"","name":"docs","directory":true,)"
    R"("size":0,"modified":null,"version":"v0"},{"id":"e2","parent":"e1","name":"a \"b\".txt",)"
    R"("directory":false,"size":12,"modified":1700000000,"version":"v3"}],"next":null,"total":2,"skipped":1,)"
    R"("scanned_at":1700000100})";

TEST(CatalogRecords, PageRoundTrips) {
  EXPECT_EQ(json::record_encode(kLast), kLastText);
  const auto back = json::record_decode<CatalogPage>(std::string_view(kLastText));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, kLast);
}

TEST(CatalogRecords, ReadingFromPeers) {
  struct Case {
    const char* json;
    const char* error;  // null: reads
  };
  // A page without `next` reads, but one without `total` does not. The entry holding just an id
  // lacks several fields, and the error names the first of them, `parent`. `next` is unsigned, so
  // -1 is refused as a value and not as a type.
  const Case cases[] = {
      // A newer peer's extra keys, in the page and in an entry, are skipped.
      {R"({"share_id":"s1","revision":"r7","entries":[{"id":"e1","parent":"","name":"n","directory":false,)"
       R"("size":1,"modified":null,"version":"v","hash":"x"}],"next":5,"total":9,"skipped":0,"scanned_at":3,)"
       R"("thumbs":{"a":[1,2]}})",
       nullptr},
      {R"({"share_id":"s1","revision":"r7","entries":[],"total":0,"skipped":0,"scanned_at":3})", nullptr},
      {R"({"share_id":"s1","revision":"r7","entries":[],"next":null,"skipped":0,"scanned_at":3})",
       "missing field `total`"},
      {R"({"share_id":"s1","revision":"r7","entries":[{"id":"e1"}],"next":null,"total":0,"skipped":0,)"
       R"("scanned_at":3})",
       "missing field `parent`"},
      {R"({"share_id":"s1","revision":"r7","entries":[],"next":-1,"total":0,"skipped":0,"scanned_at":3})",
       "invalid value: integer `-1`, expected u64"},
      {R"("page")", "invalid type: string \"page\", expected struct CatalogPage"},
  };
  for (const auto& c : cases) {
    const auto p = json::record_decode<CatalogPage>(std::string_view(c.json));
    if (!c.error) {
      // The message is built only when the check fails, so error() is not called on a result that
      // holds a page.
      EXPECT_TRUE(p.ok()) << c.json << ": " << p.error().message();
      continue;
    }
    ASSERT_FALSE(p.ok()) << c.json;
    EXPECT_EQ(json::decode_error_of(p.error())->text, c.error) << c.json;
  }
}

TEST(CatalogRecords, ShareStatusKeys) {
  // The four flags alternate true and false, so swapping two neighbours would show in the text.
  // Absent values are written as null and keep their keys.
  const ShareStatus s{"s1", "Photos", true, false, true, false, std::nullopt, 0, 3, std::nullopt, "Drive E: is gone."};
  EXPECT_EQ(json::record_encode(s),
            R"({"share_id":"s1","name":"Photos","enabled":true,"available":false,"internet":true,)"
            R"("remote_management":false,"revision":null,"entries":0,"skipped":3,"scanned_at":null,)"
            R"("error":"Drive E: is gone."})");
}

}  // namespace
}  // namespace kst::shared_files
