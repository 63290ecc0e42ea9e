#pragma once
// The one-clip slot of a received clip that waits for a busy clipboard, and the rules of writing a
// received clip: the pauses between write attempts, the size limits of a file set, the texts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"

namespace kst::sync {

// A received text or image waiting while another application holds the clipboard.
struct DeferredClip {
  std::optional<std::uint32_t> generation;  // the clipboard's when deferred; none when it read 0
  std::string mime;
  Bytes payload;
  bool sensitive = false;                                // written with the password-manager marker
  std::chrono::steady_clock::time_point deferred_since;  // the first deferral into an occupied slot
};

// A deferred clip is retried once per pass for this long, counted from its first deferral.
inline constexpr std::chrono::seconds kDeferredClipMaxWait{60};

// Fills the slot with a copy of the clip ("clipboard busy; deferring ..."); an older deferred clip
// is replaced silently, and its `deferred_since` is kept so a stream of busy clips cannot keep
// the slot alive beyond the limit.
void defer_received_clip(std::optional<DeferredClip>& slot, std::string_view mime, ByteView payload, bool sensitive,
                         std::uint32_t current_generation, std::chrono::steady_clock::time_point now);

// True when the deferred clip must be dropped because the clipboard changed under it: a capture
// happened in this pass, or both generations are known and differ.
bool deferred_clipboard_changed(const DeferredClip& clip, bool captured_this_pass, std::uint32_t current_generation);

// True when a still-busy deferred clip has waited more than kDeferredClipMaxWait.
bool deferred_clip_expired(const DeferredClip& clip, std::chrono::steady_clock::time_point now);

// Write attempts of a received clip: 5 on the receive roads and for a copy from the history, 1 for
// a deferred retry. The pause after attempt i (0-based) is 60 ms + min(40 ms x i, 140 ms).
inline constexpr int kApplyWriteAttempts = 5;
std::chrono::milliseconds apply_retry_pause(int attempt);

// A file set goes onto the clipboard only within these limits.
inline constexpr std::uint64_t kFileSetMaxFiles = 256;
inline constexpr std::uint64_t kFileSetMaxBytes = 209'715'200;
// The refusal text of a file set over the limits, none within them.
std::optional<std::string> file_set_limit_refusal(std::uint64_t files, std::uint64_t total_bytes);

inline constexpr std::string_view kTextApplyCancelled =
    "clipboard apply cancelled: ownership changed before text write";
inline constexpr std::string_view kImageApplyCancelled =
    "clipboard apply cancelled: ownership changed before image write";

}  // namespace kst::sync
