/*
 * Checks how clipboard_apply_decision judges a received clip: whether it goes on the clipboard,
 * and which reason is given. The fixture owns the watch, the fingerprint cache, the deferred slot
 * and a scripted clipboard, and decide() hands them to the function together with a text clip. The
 * function updates that state in place, so a second decide() in the same test starts from what the
 * first one left. Log lines go to a memory sink, where some tests look for the recorded action and
 * reason.
 */
#include "core/sync/apply_decision.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "core/base/log.hpp"
#include "core/clip/fingerprint.hpp"
#include "core/clip/png.hpp"
#include "core/testing/memory_log_sink.hpp"

namespace kst::sync {
namespace {

// A clipboard whose sequence answers come from a script (the last one repeats), so a copy by
// another program can land between any two reads.
class ScriptedProbe final : public ClipboardProbe {
 public:
  // One entry is used up per read until a single one is left: {7, 8} answers 7 once, then 8 for
  // good. The script must hold at least one entry, since front() on an empty deque is undefined.
  std::deque<std::uint32_t> sequences{7};
  std::optional<crypto::Bytes32> content;
  int content_reads = 0;
  std::uint32_t sequence() override {
    const std::uint32_t s = sequences.front();
    if (sequences.size() > 1) sequences.pop_front();
    return s;
  }
  // The requested type is ignored, so a test sets the fingerprint that fits its clip. An empty
  // optional plays a clipboard that can't be read.
  std::optional<crypto::Bytes32> content_fingerprint(std::string_view) override {
    ++content_reads;
    return content;
  }
};

crypto::Bytes32 text_fp(std::string_view text) { return *clip::clip_content_fingerprint("text/plain", as_bytes(text)); }

class ApplyDecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The replaced sink is kept for TearDown to put back; otherwise later tests would go on
    // logging into this fixture's sink.
    previous_ = set_log_sink(log_);
    // Equal to the probe's default sequence, so unless a test changes either one the clipboard
    // counts as unchanged since the last look.
    watch_.last_observed_generation = 7;
    watch_.last_change_ms = kChange;
  }
  void TearDown() override { set_log_sink(previous_); }
  ApplyDecision decide(std::string_view text, std::uint64_t created_ms, std::uint64_t now_ms = kNow) {
    return clipboard_apply_decision(watch_, cache_, deferred_, probe_,
                                    ReceivedForDecision{"text/plain", as_bytes(text), created_ms, "0b0b0b0b", "folder"},
                                    now_ms);
  }
  // Tests only look at whether the slot is still filled, not at what it holds.
  void defer_something() {
    deferred_ = DeferredClip{7, "text/plain", Bytes{'x'}, false, std::chrono::steady_clock::time_point{}};
  }

  static constexpr std::uint64_t kChange = 1'700'000'000'000;
  // A minute after the last change leaves room for clips that are newer than the clipboard and
  // still not from the future.
  static constexpr std::uint64_t kNow = kChange + 60'000;
  std::shared_ptr<MemoryLogSink> log_ = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous_;
  ClipboardWatch watch_;
  ClipboardFingerprintCache cache_;
  std::optional<DeferredClip> deferred_;
  ScriptedProbe probe_;
};

TEST_F(ApplyDecisionTest, TheFourReasons) {
  struct Case {
    const char* name;
    std::deque<std::uint32_t> sequences;
    std::optional<std::string> on_clipboard;
    std::uint64_t created_ms;
    bool apply;
    ApplyReason reason;
  };
  const Case cases[] = {
      {"same text, newer", {7}, "hello", kChange + 5, false, ApplyReason::kAlreadyOnClipboard},
      {"same text, older", {7}, "hello", kChange - 5, false, ApplyReason::kAlreadyOnClipboard},
      {"other text, newer", {7}, "other", kChange + 5, true, ApplyReason::kNewerClip},
      {"equal time is not newer", {7}, "other", kChange, false, ApplyReason::kOlderThanClipboard},
      {"copied since the last look", {8}, "other", kChange + 5, false, ApplyReason::kClipboardChanged},
      // The user copied the very same text meanwhile: it is there already, whatever the generation.
      {"same text copied since", {8}, "hello", kChange + 5, false, ApplyReason::kAlreadyOnClipboard},
      // A copy lands after the content was read: the fingerprint of generation 7 is not trusted.
      {"copied during the read", {7, 8}, "hello", kChange + 5, false, ApplyReason::kClipboardChanged},
      // Unreadable clipboard: no fingerprint, the generation and time rules decide.
      {"unreadable clipboard", {7}, std::nullopt, kChange + 5, true, ApplyReason::kNewerClip},
  };
  for (const auto& c : cases) {
    // Each row needs a fresh start: the first raises the last change to kChange + 5, which would
    // make the third row's clip, created at that same time, no longer newer.
    watch_ = ClipboardWatch{7, std::nullopt, kChange};
    cache_ = {};
    probe_.sequences = c.sequences;
    probe_.content = c.on_clipboard ? std::optional(text_fp(*c.on_clipboard)) : std::nullopt;
    const auto d = decide("hello", c.created_ms);
    EXPECT_EQ(d.apply, c.apply) << c.name;
    EXPECT_EQ(d.reason, c.reason) << c.name;
  }
}

TEST_F(ApplyDecisionTest, AlreadyOnTheClipboardEmptiesTheDeferredSlotOnlyForANewerClip) {
  probe_.content = text_fp("hello");
  defer_something();
  EXPECT_EQ(decide("hello", kChange - 1).reason, ApplyReason::kAlreadyOnClipboard);
  EXPECT_TRUE(deferred_);
  EXPECT_EQ(watch_.last_change_ms, kChange);
  EXPECT_EQ(watch_.last_processed_generation, 7u);
  EXPECT_EQ(cache_.last_content_fingerprint, text_fp("hello"));

  // Newer than the last change this time, so the same reason now also clears the slot and moves
  // the time forward.
  EXPECT_EQ(decide("hello", kChange + 10).reason, ApplyReason::kAlreadyOnClipboard);
  EXPECT_FALSE(deferred_);
  EXPECT_EQ(watch_.last_change_ms, kChange + 10);
  // The cache served the second decision: the clipboard was read once.
  EXPECT_EQ(probe_.content_reads, 1);
  EXPECT_TRUE(
      log_->contains("clipboard decision: source=folder device=0b0b0b0b created_ms=1700000000010 "
                     "generation=Some(7) action=history_only reason=already_on_clipboard"));
}

TEST_F(ApplyDecisionTest, AClipFromTheFutureRaisesTheLastChangeOnlyToNow) {
  const std::uint64_t two_hours_ahead = kNow + 7'200'000;
  EXPECT_TRUE(decide("new", two_hours_ahead).apply);
  // Kept at two hours ahead, the time would make every clip created until then look older than the
  // clipboard.
  EXPECT_EQ(watch_.last_change_ms, kNow);
  EXPECT_TRUE(log_->contains("action=apply reason=newer_clip"));
}

TEST_F(ApplyDecisionTest, WithoutClipboardAccessOnlyAnUnobservedClipboardAccepts) {
  // A sequence of 0 is taken as no generation at all, which the log prints as None.
  probe_.sequences = {0};
  watch_.last_observed_generation.reset();
  EXPECT_TRUE(decide("new", kChange + 1).apply);
  EXPECT_EQ(probe_.content_reads, 0);
  EXPECT_TRUE(log_->contains("generation=None action=apply reason=newer_clip"));

  // A generation was seen before and none can be read now. The two differ, so the clip is refused
  // although it is newer than the last change.
  watch_.last_observed_generation = 7;
  const auto d = decide("newer", kNow + 1);
  EXPECT_FALSE(d.apply);
  EXPECT_EQ(d.reason, ApplyReason::kClipboardChanged);
}

TEST_F(ApplyDecisionTest, AnImageIsRecognisedByItsPixelsNotItsPngBytes) {
  clip::RgbaImage img{2, 1, Bytes{1, 2, 3, 255, 4, 5, 6, 255}};
  const Bytes png = clip::png_encode(img).value();
  // What the clipboard holds is a bitmap: its fingerprint is over the pixels alone.
  probe_.content = clip::image_rgba_fingerprint(img.width, img.height, img.pixels);
  // The clip is newer and the generation matches, so without a match on the pixels it would be
  // applied as kNewerClip.
  const auto d = clipboard_apply_decision(watch_, cache_, deferred_, probe_,
                                          ReceivedForDecision{"image/png", png, kChange + 1, "0b0b0b0b", "lan"}, kNow);
  EXPECT_EQ(d.reason, ApplyReason::kAlreadyOnClipboard);
}

}  // namespace
}  // namespace kst::sync
