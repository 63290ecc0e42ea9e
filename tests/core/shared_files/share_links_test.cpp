/*
 * Pins the JSON form of the saved link list by exact text, then feeds hand-written JSON to the
 * decoder. The first two tests go through the file-level serialize and deserialize functions,
 * while the last decodes the whole file and a single record as separate types and compares the
 * error text of each refused case.
 */
#include "core/shared_files/share_links.hpp"

#include <gtest/gtest.h>

#include "tests/support/decode_table.hpp"

namespace kst::shared_files {
namespace {

using test::kDecodes;

TEST(ShareLinks, FileRoundTripsWithCamelCaseKeys) {
  const ShareLinksFile f{
      1, {{"L1", "a.pdf", 1765800000123, 1766400000, "https://s.example/l/L1#k"}, {"L2", "b", 5, 0, "u"}}};
  const std::string text = share_links_file_serialize(f);
  EXPECT_EQ(
      text,
      R"({"v":1,"links":[{"linkId":"L1","filename":"a.pdf","createdMs":1765800000123,"expiresAt":1766400000,)"
      R"("url":"https://s.example/l/L1#k"},{"linkId":"L2","filename":"b","createdMs":5,"expiresAt":0,"url":"u"}]})");
  auto back = share_links_file_deserialize(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, f);
}

// The store holds no links of a file of another version (share_links_store's open).
TEST(ShareLinks, OtherVersionsDecode) {
  // The link is written as a bare array, so its five values are matched by position: "L" is the
  // linkId and "u" the url. Decoding succeeds for version 2, so whoever reads the file has to
  // compare v with kShareLinksFileVersion.
  auto f = share_links_file_deserialize(R"({"v":2,"links":[["L","f",1,2,"u"]]})");
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(f->links.size(), 1u);
  EXPECT_NE(f->v, kShareLinksFileVersion);
}

TEST(ShareLinks, EdgeCases) {
  const test::DecodeCase files[] = {
      {R"({"links":[]})", "missing field `v`"},
      {R"({"v":1,"links":[]})", kDecodes},
      {R"([1])", "invalid length 1, expected struct ShareLinksFile with 2 elements"},
  };
  test::expect_decode_texts<ShareLinksFile>(files);
  const test::DecodeCase links[] = {
      {R"({"linkId":"L","filename":"f","createdMs":1,"expiresAt":0,"url":"u"})", kDecodes},
      {R"({"linkId":"L","filename":"f","createdMs":-1,"expiresAt":0,"url":"u"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"link_id":"L","filename":"f","createdMs":1,"expiresAt":0,"url":"u"})", "missing field `linkId`"},
      {R"(["L","f",1,0])", "invalid length 4, expected struct ShareLinkRecord with 5 elements"},
  };
  test::expect_decode_texts<ShareLinkRecord>(links);
}

}  // namespace
}  // namespace kst::shared_files
