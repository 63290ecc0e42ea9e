/*
 * Turns the facts about a clipboard read into a commit or skip decision, and searches a text for
 * the ignore patterns.
 */
#include "desktop/sync/capture_filter.hpp"

namespace kst::desktop::sync {

CaptureDecision capture_decide(const CaptureFacts& facts) {
  CaptureDecision d;
  if (facts.sensitive_marker) {
    if (facts.sensitive_mode == settings::SensitiveMode::kOff) return {CaptureVerdict::kSkipSensitive, false, false};
    d.sensitive = true;
    d.local_only = facts.sensitive_mode == settings::SensitiveMode::kLocalOnly;
  }
  if (facts.ignored) return {CaptureVerdict::kSkipIgnored, false, false};
  return d;
}

bool capture_text_ignored(std::string_view text, const settings::CompiledPatterns& patterns) {
  const re2::StringPiece piece(text.data(), text.size());
  // A null pattern is passed over. The match is unanchored: the pattern `abc` finds `xabcy`.
  for (const auto& re : patterns)
    if (re && re2::RE2::PartialMatch(piece, *re)) return true;
  return false;
}

}  // namespace kst::desktop::sync
