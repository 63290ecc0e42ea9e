#include "core/sync/apply_decision.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/log.hpp"
#include "core/clip/fingerprint.hpp"

namespace kst::sync {

namespace {

// Unchanged since the loop last looked: the same present generation, or none then and none now.
bool decision_same_generation(const ClipboardWatch& watch, std::uint32_t g) {
  return g != 0 ? watch.last_observed_generation == g : !watch.last_observed_generation;
}

void decision_log(const ReceivedForDecision& clip, std::uint32_t gen, bool apply, ApplyReason reason) {
  log_fmt("clipboard decision: source={} device={} created_ms={} generation={} action={} reason={}", clip.source,
          clip.device, clip.created_ms, gen != 0 ? fmt::format("Some({})", gen) : std::string("None"),
          apply ? "apply" : "history_only", apply_reason_word(reason));
}

void decision_raise_change(ClipboardWatch& watch, std::uint64_t created_ms, std::uint64_t now_ms) {
  watch.last_change_ms = std::max(watch.last_change_ms, std::min(now_ms, created_ms));
}

}  // namespace

std::string_view apply_reason_word(ApplyReason reason) {
  switch (reason) {
    case ApplyReason::kAlreadyOnClipboard:
      return "already_on_clipboard";
    case ApplyReason::kNewerClip:
      return "newer_clip";
    case ApplyReason::kOlderThanClipboard:
      return "older_than_clipboard";
    case ApplyReason::kClipboardChanged:
      break;
  }
  return "clipboard_changed";
}

ApplyDecision clipboard_apply_decision(ClipboardWatch& watch, ClipboardFingerprintCache& cache,
                                       std::optional<DeferredClip>& deferred, ClipboardProbe& clipboard,
                                       const ReceivedForDecision& clip, std::uint64_t now_ms) {
  const std::uint32_t gen = clipboard.sequence();
  bool compare = gen != 0;
  if (compare) {
    if (cache.generation != gen) {
      const auto fp = clipboard.content_fingerprint(clip.mime);
      const std::uint32_t after = clipboard.sequence();
      if (fp && after != 0 && after == gen) {
        cache.generation = gen;
        cache.fingerprint = *fp;
      }
    }
    const std::uint32_t again = clipboard.sequence();
    compare = again != 0 && again == gen;
  }

  if (compare) {
    const auto own = clip::clip_content_fingerprint(clip.mime, clip.payload);
    if (own && cache.generation == gen && cache.fingerprint == *own) {
      cache.last_content_fingerprint = own;
      watch.last_processed_generation = gen;
      if (decision_same_generation(watch, gen) && clip.created_ms > watch.last_change_ms) {
        decision_raise_change(watch, clip.created_ms, now_ms);
        deferred.reset();
      }
      decision_log(clip, gen, false, ApplyReason::kAlreadyOnClipboard);
      return ApplyDecision{false, ApplyReason::kAlreadyOnClipboard};
    }
  }

  const bool newer = clip.created_ms > watch.last_change_ms;
  const bool apply = decision_same_generation(watch, clipboard.sequence()) && newer;
  const ApplyReason reason = !decision_same_generation(watch, clipboard.sequence()) ? ApplyReason::kClipboardChanged
                             : newer                                                ? ApplyReason::kNewerClip
                                                                                    : ApplyReason::kOlderThanClipboard;
  decision_log(clip, gen, apply, reason);
  if (apply) decision_raise_change(watch, clip.created_ms, now_ms);
  return ApplyDecision{apply, reason};
}

}  // namespace kst::sync
