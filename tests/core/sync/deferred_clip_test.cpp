/*
 * Checks the slot that holds a received clip until it can be applied: what a newer clip replaces,
 * when the wait ends, and whether the clipboard moved on meanwhile. The pauses between tries and
 * the limits on a file set are checked too. Times are passed in as values, so nothing here sleeps.
 */
#include "core/sync/deferred_clip.hpp"

#include <gtest/gtest.h>

namespace kst::sync {
namespace {

using namespace std::chrono_literals;

TEST(DeferredClipTest, TheSlotKeepsTheNewestClipAndTheFirstDeferralTime) {
  const std::chrono::steady_clock::time_point t0{10s};
  std::optional<DeferredClip> slot;
  // A generation of 0 is stored as no generation at all.
  defer_received_clip(slot, "text/plain", Bytes{'a'}, false, 0, t0);
  ASSERT_TRUE(slot);
  EXPECT_FALSE(slot->generation);
  defer_received_clip(slot, "image/png", Bytes{'b', 'c'}, true, 9, t0 + 50s);
  EXPECT_EQ(slot->mime, "image/png");
  EXPECT_EQ(slot->payload, (Bytes{'b', 'c'}));
  EXPECT_EQ(slot->generation, 9u);
  // A stream of busy clips cannot keep the slot alive past the limit.
  EXPECT_EQ(slot->deferred_since, t0);
  // The limit is inclusive and runs from t0, not from the second clip at t0 + 50s: 60 s is still
  // alive, one millisecond more is not.
  EXPECT_FALSE(deferred_clip_expired(*slot, t0 + 60s));
  EXPECT_TRUE(deferred_clip_expired(*slot, t0 + 60s + 1ms));
}

TEST(DeferredClipTest, TheClipboardChangedUnderADeferredClip) {
  const DeferredClip at9{9, "text/plain", {}, false, {}};
  const DeferredClip unknown{std::nullopt, "text/plain", {}, false, {}};
  EXPECT_FALSE(deferred_clipboard_changed(at9, false, 9));
  EXPECT_TRUE(deferred_clipboard_changed(at9, false, 10));
  EXPECT_TRUE(deferred_clipboard_changed(at9, true, 9));  // the user copied in this pass
  // With the generation unknown on either side there is nothing to compare, and that does not
  // count as a change.
  EXPECT_FALSE(deferred_clipboard_changed(at9, false, 0));
  EXPECT_FALSE(deferred_clipboard_changed(unknown, false, 10));
}

TEST(DeferredClipTest, RetryPausesAndFileSetLimits) {
  // The pause is 60 ms plus 40 ms per earlier try, capped at 200 ms: 3 gives 180, while 9 would
  // give 420.
  EXPECT_EQ(apply_retry_pause(0), 60ms);
  EXPECT_EQ(apply_retry_pause(1), 100ms);
  EXPECT_EQ(apply_retry_pause(3), 180ms);
  EXPECT_EQ(apply_retry_pause(9), 200ms);

  // Both limits are inclusive: 256 files and 200 * 1048576 bytes still pass.
  EXPECT_FALSE(file_set_limit_refusal(256, 209'715'200));
  EXPECT_EQ(file_set_limit_refusal(257, 10), "257 files exceeds the 256 file limit for one clip");
  EXPECT_EQ(file_set_limit_refusal(1, 209'715'201), "209715201 bytes exceeds the 209715200 byte limit for one clip");
}

}  // namespace
}  // namespace kst::sync
