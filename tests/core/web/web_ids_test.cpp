#include "core/web/web_ids.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"

namespace kst::web {
namespace {

TEST(WebIdRegistryTest, IdsAreStablePerRunAndBounded) {
  WebIdRegistry run1 = *web_id_registry_new();
  WebIdRegistry run2 = *web_id_registry_new();
  const std::string a = web_clip_id(run1, "clip-a");
  EXPECT_EQ(a.size(), 22u);
  EXPECT_EQ(web_clip_id(run1, "clip-a"), a);
  EXPECT_EQ(run1.order.size(), 1u);
  EXPECT_NE(web_clip_id(run2, "clip-a"), a);
  EXPECT_EQ(web_clip_id_lookup(run1, a), std::optional<std::string>("clip-a"));
  EXPECT_FALSE(web_clip_id_lookup(run2, a));
  for (int i = 0; i < static_cast<int>(kWebIdsHeld); ++i) web_clip_id(run1, "other-" + std::to_string(i));
  EXPECT_FALSE(web_clip_id_lookup(run1, a));  // the oldest fell out
  EXPECT_EQ(run1.map.size(), kWebIdsHeld);
}

TEST(WebCursorTest, SealedHidesThePositionAndRefusesEverythingElse) {
  WebIdRegistry r = *web_id_registry_new();
  const WebListPosition at{1700000000123, "clip-7f3a"};
  const std::string c = *web_cursor_make(r, at);
  EXPECT_EQ(web_cursor_token(r, c), at);
  // Nothing of the clip id or its time can be read from the cursor's bytes.
  const Bytes raw = *base64url_decode(c);
  const std::string bytes(raw.begin(), raw.end());
  EXPECT_EQ(bytes.find("clip-7f3a"), std::string::npos);
  // Two cursors of one position differ (a fresh nonce each time).
  EXPECT_NE(*web_cursor_make(r, at), c);

  std::string flipped = c;
  flipped[30] = flipped[30] == 'A' ? 'B' : 'A';
  WebIdRegistry other = *web_id_registry_new();
  for (const std::string& bad :
       {flipped, c + "A", std::string("AAAA"), std::string(), std::string(513, 'A'), std::string("!!!!")})
    EXPECT_FALSE(web_cursor_token(r, bad)) << bad;
  EXPECT_FALSE(web_cursor_token(other, c));
}

}  // namespace
}  // namespace kst::web
