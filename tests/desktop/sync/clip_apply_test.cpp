/*
 * Drives apply_received_clip against an in-memory clipboard and checks what lands on it, what the
 * engine remembers and what gets reported. A test sets faults, a pause hook or the target folder
 * on the fixture first, then calls its apply and reads the recorded pauses, reports and log. These
 * members carry over between calls within one test, so some counts continue from an earlier call.
 */
#include "desktop/sync/clip_apply.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/clip/fingerprint.hpp"
#include "core/crypto/sha256.hpp"
#include "core/format/clip_payload.hpp"
#include "core/sync/capture_rules.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "platform/memory/clipboard_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::sync {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardFailure;

// The log sink outlives the fixture unless it is swapped back, so TearDown restores the previous
// one for the tests that follow.
class ClipApplyTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = set_log_sink(log_); }
  void TearDown() override { set_log_sink(previous_); }
  ApplyOutcome apply(std::string_view mime, ByteView payload, std::optional<std::uint32_t> expected = std::nullopt,
                     bool single = false) {
    const ApplyEnv env{clipboard_,
                       clock_,
                       materialized_,
                       [this](std::chrono::milliseconds d) {
                         // The delay is recorded and not slept, so retries run at once. The hook
                         // then stands in for whatever happens between two attempts.
                         pauses_.push_back(d);
                         if (on_pause_) on_pause_();
                       },
                       [this](std::string_view c, std::string_view t) { reports_.emplace_back(c, t); },
                       [this] { ++clears_; }};
    return apply_received_clip(env, engine_, last_image_, mime, payload, false, expected, single);
  }

  std::shared_ptr<MemoryLogSink> log_ = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous_;
  test::TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and this path is built
  // from that directory.
  std::optional<std::filesystem::path> materialized_ = dir_ / "materialized";
  platform::MemoryClipboard clipboard_;
  ManualClock clock_{1'700'000'000'000};
  kst::sync::SyncEngine engine_;
  std::optional<crypto::Bytes32> last_image_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::function<void()> on_pause_;
  std::vector<std::pair<std::string, std::string>> reports_;
  int clears_ = 0;
};

TEST_F(ClipApplyTest, TextIsRepairedButRememberedByItsReceivedBytes) {
  // 0xff is not valid UTF-8, so the clipboard gets U+FFFD (ef bf bd) in its place, five bytes in
  // all, while the digest and the logged size are taken from the three received bytes.
  const Bytes payload{'o', 'k', 0xff};
  const auto out = apply("text/plain", payload, clipboard_.sequence());
  ASSERT_EQ(out.kind, ApplyOutcomeKind::kApplied);
  EXPECT_EQ(out.generation, clipboard_.sequence());
  EXPECT_EQ(clipboard_.content().text, std::optional<std::string>("ok\xef\xbf\xbd"));
  EXPECT_EQ(engine_.last_applied.digest, crypto::core_sha256(payload));
  EXPECT_EQ(engine_.last_applied.at_ms, 1'700'000'000'000u);
  EXPECT_EQ(clears_, 1);
  EXPECT_TRUE(log_->contains("applied text clip to clipboard (3 bytes)"));
}

TEST_F(ClipApplyTest, AHeldClipboardIsBusyAfterFiveAttemptsAndOtherFailuresAreReported) {
  clipboard_.set_faults(platform::MemoryClipboard::Faults{false, true});
  EXPECT_EQ(apply("text/plain", as_bytes("x")).kind, ApplyOutcomeKind::kBusy);
  EXPECT_EQ(clipboard_.write_attempts(), 5);
  // Five attempts leave four gaps, each 40 ms longer than the one before. No pause follows the
  // last attempt.
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{60ms, 100ms, 140ms, 180ms}));
  EXPECT_TRUE(reports_.empty());  // busy is the caller's to handle

  // With single set there is one attempt and no retry, so the running count goes from 5 to 6.
  EXPECT_EQ(apply("text/plain", as_bytes("x"), std::nullopt, true).kind, ApplyOutcomeKind::kBusy);
  EXPECT_EQ(clipboard_.write_attempts(), 6);

  // Four occupied answers use up the retries and the fifth attempt meets a conversion failure. The
  // last answer decides, so the result is kFailed with a report and not kBusy.
  clipboard_.set_faults(platform::MemoryClipboard::Faults{
      false,
      false,
      5,
      {ClipboardFailure::kOccupied, ClipboardFailure::kOccupied, ClipboardFailure::kOccupied,
       ClipboardFailure::kOccupied, ClipboardFailure::kConversionFailure}});
  EXPECT_EQ(apply("text/plain", as_bytes("x")).kind, ApplyOutcomeKind::kFailed);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].first, "set clipboard text");
}

TEST_F(ClipApplyTest, ACopyBetweenTwoAttemptsCancelsTheWrite) {
  clipboard_.set_faults(platform::MemoryClipboard::Faults{false, false, 5, {ClipboardFailure::kOccupied}});
  // The hook fires in the pause after the first occupied attempt and changes the clipboard's
  // sequence. It no longer matches the one passed to apply, so the second write is never tried.
  on_pause_ = [this] { clipboard_.set_external(platform::MemoryClipboardContent{std::string("the user's")}); };
  EXPECT_EQ(apply("text/plain", as_bytes("x"), clipboard_.sequence()).kind, ApplyOutcomeKind::kFailed);
  EXPECT_EQ(clipboard_.content().text, std::optional<std::string>("the user's"));
  EXPECT_EQ(clipboard_.write_attempts(), 1);
  EXPECT_TRUE(log_->contains("clipboard apply cancelled: ownership changed before text write"));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ClipApplyTest, ImagesGoOnAsABitmapWithTheirPngFileWhenItCanBeWritten) {
  const clip::RgbaImage img{2, 2, Bytes(16, 0x80)};
  const Bytes png = clip::png_encode(img).value();
  const auto out = apply("image/png", png);
  ASSERT_EQ(out.kind, ApplyOutcomeKind::kApplied);
  const auto c = clipboard_.content();
  EXPECT_EQ(c.image, img);
  const auto file = *materialized_ / "Kestralon Screenshot.png";
  EXPECT_EQ(c.files, (std::vector<std::string>{file.string()}));
  EXPECT_EQ(test::read_file(file), std::string(png.begin(), png.end()));
  EXPECT_EQ(out.generation, clipboard_.sequence());
  // The remembered fingerprint covers the size and decoded pixels, not the PNG bytes, so it does
  // not depend on how the image was encoded.
  EXPECT_EQ(last_image_, kst::sync::image_capture_fingerprint(2, 2, img.pixels));
  EXPECT_TRUE(log_->contains("applied image clip to clipboard (2x2, bitmap + PNG file)"));

  // Without a folder the PNG file can't be written, yet the clip still counts as applied with the
  // bitmap alone.
  materialized_.reset();
  ASSERT_EQ(apply("image/png", png).kind, ApplyOutcomeKind::kApplied);
  EXPECT_FALSE(clipboard_.content().files);
  EXPECT_TRUE(log_->contains("applied image clip, but could not write its PNG file to disk"));
  EXPECT_TRUE(log_->contains("(2x2, bitmap only)"));

  EXPECT_EQ(apply("image/png", as_bytes("not a png")).kind, ApplyOutcomeKind::kFailed);
  EXPECT_EQ(reports_.back().first, "decode image clip");
}

TEST_F(ClipApplyTest, FileSets) {
  std::vector<format::PayloadFile> files{{"a.txt", "text/plain", Bytes{'1'}}, {"b.txt", "text/plain", Bytes{'2'}}};
  const Bytes payload = format::files_payload_encode(files);
  ASSERT_EQ(apply("application/x-kestralon-files", payload).kind, ApplyOutcomeKind::kApplied);
  EXPECT_EQ(clipboard_.content().files,
            (std::vector<std::string>{(*materialized_ / "a.txt").string(), (*materialized_ / "b.txt").string()}));
  EXPECT_EQ(engine_.last_applied.digest, crypto::core_sha256(payload));
  EXPECT_TRUE(log_->contains("applied file set clip to clipboard (2 files, 2 bytes, 2 written)"));

  std::vector<format::PayloadFile> many;
  // One more than the limit of 256. The set is refused before its files are written, which the
  // missing f0 shows.
  for (int i = 0; i < 257; ++i) many.push_back({"f" + std::to_string(i), "text/plain", Bytes{'x'}});
  EXPECT_EQ(apply("application/x-kestralon-files", format::files_payload_encode(many)).kind, ApplyOutcomeKind::kFailed);
  EXPECT_EQ(reports_.back(), (std::pair<std::string, std::string>{
                                 "file set clip refused", "257 files exceeds the 256 file limit for one clip"}));
  EXPECT_FALSE(std::filesystem::exists(*materialized_ / "f0"));

  EXPECT_EQ(apply("application/x-kestralon-files", as_bytes("junk")).kind, ApplyOutcomeKind::kFailed);
  EXPECT_EQ(reports_.back(), (std::pair<std::string, std::string>{"decode file set clip",
                                                                  "the file manifest is not readable (4 bytes)"}));
}

TEST_F(ClipApplyTest, ASingleFileAndOtherTypesLeaveTheClipboardAlone) {
  const Bytes file = format::file_payload_encode("a.pdf", "application/pdf", as_bytes("%PDF"));
  const auto out = apply("application/x-kestralon-file", file);
  EXPECT_EQ(out.kind, ApplyOutcomeKind::kApplied);
  // Nothing was written to the clipboard, so there is no generation to hand back even though the
  // outcome is kApplied.
  EXPECT_FALSE(out.generation);
  EXPECT_EQ(apply("text/html", as_bytes("<b>")).kind, ApplyOutcomeKind::kFailed);
  EXPECT_EQ(clipboard_.write_attempts(), 0);
  EXPECT_TRUE(log_->contains("clip with unsupported mime text/html kept in history only"));
}

TEST_F(ClipApplyTest, TheProbeFingerprintsWhatTheClipboardHolds) {
  PlatformClipboardProbe probe(clipboard_);
  // Set after the probe is built, so the probe has to read the clipboard when asked. The content
  // is text only, so asking for an image gives no fingerprint.
  clipboard_.set_external(platform::MemoryClipboardContent{std::string("hi")});
  EXPECT_EQ(probe.content_fingerprint("text/plain"), clip::clip_content_fingerprint("text/plain", as_bytes("hi")));
  EXPECT_FALSE(probe.content_fingerprint("image/png"));
}

}  // namespace
}  // namespace kst::desktop::sync
