/*
 * Pins the JSON text of the share link list and of a newly made link, including key spelling and
 * key order.
 */
#include "desktop/sharelinks/share_link_payloads.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::sharelinks {
namespace {

TEST(ShareLinkPayloads, LinksFromElsewhereHaveNullLocalKeys) {
  // Unset optionals are written as null, so both rows carry the same eight keys. The limit
  // 4294967295 is the largest unsigned 32-bit value and must come out whole, not as a negative
  // number.
  EXPECT_EQ(json::record_encode(std::vector<ShareLinkEntry>{
                {"L1", "active", 1700000000, 1700600000, 3, std::nullopt, std::nullopt, std::nullopt},
                {"L2", "uploading", 1700000100, 1700600100, 0, 4294967295u, "r.pdf", "https://s.example/L2"}}),
            R"([{"linkId":"L1","status":"active","createdAt":1700000000,"expiresAt":1700600000,"downloads":3,)"
            R"("maxDownloads":null,"filename":null,"url":null},{"linkId":"L2","status":"uploading",)"
            R"("createdAt":1700000100,"expiresAt":1700600100,"downloads":0,"maxDownloads":4294967295,)"
            R"("filename":"r.pdf","url":"https://s.example/L2"}])");
  EXPECT_EQ(json::record_encode(ShareLinkCreated{"https://s.example/L3", "L3", 1700600200, "x.zip"}),
            R"({"url":"https://s.example/L3","linkId":"L3","expiresAt":1700600200,"filename":"x.zip"})");
}

}  // namespace
}  // namespace kst::desktop::sharelinks
