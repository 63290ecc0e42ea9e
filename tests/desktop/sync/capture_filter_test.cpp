#include "desktop/sync/capture_filter.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::sync {
namespace {

using settings::SensitiveMode;
using V = CaptureVerdict;

TEST(CaptureFilter, SensitiveMarkerThenIgnorePatterns) {
  struct Case {
    bool marker;
    SensitiveMode mode;
    bool ignored;
    CaptureDecision want;
  };
  static const Case kCases[] = {
      // Unmarked content: the mode does not matter, only the patterns.
      {false, SensitiveMode::kOff, false, {V::kCommit, false, false}},
      {false, SensitiveMode::kLocalOnly, false, {V::kCommit, false, false}},
      {false, SensitiveMode::kSync, false, {V::kCommit, false, false}},
      {false, SensitiveMode::kSync, true, {V::kSkipIgnored, false, false}},
      // Marked content: skipped, kept here only, or synced as sensitive.
      {true, SensitiveMode::kOff, false, {V::kSkipSensitive, false, false}},
      {true, SensitiveMode::kLocalOnly, false, {V::kCommit, true, true}},
      {true, SensitiveMode::kSync, false, {V::kCommit, true, false}},
      // The sensitive skip is reported as such even when a pattern matches too; a pattern still
      // refuses a sensitive clip that would have been kept.
      {true, SensitiveMode::kOff, true, {V::kSkipSensitive, false, false}},
      {true, SensitiveMode::kLocalOnly, true, {V::kSkipIgnored, false, false}},
      {true, SensitiveMode::kSync, true, {V::kSkipIgnored, false, false}},
  };
  for (const Case& c : kCases) {
    const CaptureDecision got = capture_decide(CaptureFacts{c.marker, c.mode, c.ignored});
    EXPECT_EQ(got, c.want) << "marker=" << c.marker << " mode=" << static_cast<int>(c.mode) << " ignored=" << c.ignored;
  }
}

TEST(CaptureFilter, PatternsFindTextAnywhere) {
  auto patterns = settings::ignore_patterns_compile({"^secret", "\\d{4}-\\d{4}", "  "});
  ASSERT_TRUE(patterns.ok());
  EXPECT_TRUE(capture_text_ignored("secret token", *patterns));
  EXPECT_TRUE(capture_text_ignored("card 1234-5678 here", *patterns));
  EXPECT_FALSE(capture_text_ignored("my secret", *patterns));
  EXPECT_FALSE(capture_text_ignored("", *patterns));
  // Text past a NUL byte is still text the patterns see.
  EXPECT_TRUE(capture_text_ignored(std::string_view("a\0 1111-2222", 12), *patterns));
  EXPECT_FALSE(capture_text_ignored("anything", settings::CompiledPatterns{}));
}

}  // namespace
}  // namespace kst::desktop::sync
