#pragma once
// The capture's filter: whether a text or image read from the clipboard is committed, and how,
// decided from plain facts about it. The loop gathers the facts (the clipboard's sensitive
// marker, the mode in force, the ignore patterns) and acts on the decision.

#include <cstdint>
#include <string_view>

#include "desktop/settings/ignore_patterns.hpp"
#include "desktop/settings/settings_records.hpp"

namespace kst::desktop::sync {

struct CaptureFacts {
  bool sensitive_marker = false;  // the source marked the content concealed or transient
  settings::SensitiveMode sensitive_mode = settings::SensitiveMode::kOff;
  bool ignored = false;  // a text that one of the user's ignore patterns finds
};

enum class CaptureVerdict : std::uint8_t {
  kCommit,
  kSkipSensitive,  // marked sensitive while the mode is "off"
  kSkipIgnored,    // found by an ignore pattern
};

struct CaptureDecision {
  CaptureVerdict verdict = CaptureVerdict::kCommit;
  bool sensitive = false;   // committed as a sensitive clip (its own, shorter life)
  bool local_only = false;  // committed, but never leaves this device
  friend bool operator==(const CaptureDecision&, const CaptureDecision&) = default;
};

// The sensitive marker decides first: a clip the user wants skipped is not matched against the
// patterns at all, and a sensitive clip that a pattern finds is still skipped.
CaptureDecision capture_decide(const CaptureFacts& facts);

// True when any pattern finds `text` anywhere in it.
bool capture_text_ignored(std::string_view text, const settings::CompiledPatterns& patterns);

}  // namespace kst::desktop::sync
