/*
 * Holds at most one received clip in the caller's slot for a later write to the clipboard, and
 * decides when to give it up. The slot records the clipboard's generation and the time of the
 * first deferral, which the two checks compare with fresh values. Retry pauses and file set limits
 * are plain calculations without state.
 */
#include "core/sync/deferred_clip.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/log.hpp"

namespace kst::sync {

void defer_received_clip(std::optional<DeferredClip>& slot, std::string_view mime, ByteView payload, bool sensitive,
                         std::uint32_t current_generation, std::chrono::steady_clock::time_point now) {
  log_fmt("clipboard busy; deferring {} clip ({} bytes) to a later tick", mime, payload.size());
  const auto since = slot ? slot->deferred_since : now;
  // Generation 0 is stored as none, so it never counts as a change.
  slot = DeferredClip{current_generation == 0 ? std::nullopt : std::optional<std::uint32_t>(current_generation),
                      std::string(mime), Bytes(payload.begin(), payload.end()), sensitive, since};
}

bool deferred_clipboard_changed(const DeferredClip& clip, bool captured_this_pass, std::uint32_t current_generation) {
  if (captured_this_pass) return true;
  return current_generation != 0 && clip.generation && *clip.generation != current_generation;
}

bool deferred_clip_expired(const DeferredClip& clip, std::chrono::steady_clock::time_point now) {
  // Exactly 60 s is still within the limit.
  return now > clip.deferred_since && now - clip.deferred_since > kDeferredClipMaxWait;
}

std::chrono::milliseconds apply_retry_pause(int attempt) {
  // Attempts 0 to 4 give 60, 100, 140, 180 and 200 ms; a negative attempt counts as 0.
  return std::chrono::milliseconds(60 + std::min(40 * std::max(attempt, 0), 140));
}

std::optional<std::string> file_set_limit_refusal(std::uint64_t files, std::uint64_t total_bytes) {
  if (files > kFileSetMaxFiles)
    return fmt::format("{} files exceeds the {} file limit for one clip", files, kFileSetMaxFiles);
  if (total_bytes > kFileSetMaxBytes)
    return fmt::format("{} bytes exceeds the {} byte limit for one clip", total_bytes, kFileSetMaxBytes);
  return std::nullopt;
}

}  // namespace kst::sync
