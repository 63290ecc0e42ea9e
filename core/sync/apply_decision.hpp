#pragma once
// Whether a received text or image goes onto the clipboard now or stays in the history: it is
// written only when the clipboard has not changed since the loop last looked and the clip is newer
// than the newest change the loop knows of, and never when the same content is already there.
// The clipboard's change counter is read before and after every read of its content, so a copy the
// user makes meanwhile always wins ("clipboard_changed").

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/crypto/key.hpp"
#include "core/sync/deferred_clip.hpp"

namespace kst::sync {

// The loop's view of the clipboard's generation (its change counter; 0 stands for none).
struct ClipboardWatch {
  std::optional<std::uint32_t> last_observed_generation;   // when the loop last looked
  std::optional<std::uint32_t> last_processed_generation;  // content already accounted for by capture
  std::uint64_t last_change_ms = 0;                        // newest time the content dates from; only grows
};

struct ClipboardFingerprintCache {
  std::optional<std::uint32_t> generation;                  // valid only while equal to the current generation
  crypto::Bytes32 fingerprint{};                            // of the content at `generation`
  std::optional<crypto::Bytes32> last_content_fingerprint;  // newest content known to be on the clipboard
};

// What the decision reads of the system clipboard.
class ClipboardProbe {
 public:
  virtual ~ClipboardProbe() = default;
  virtual std::uint32_t sequence() = 0;
  // The content fingerprint (clip_content_fingerprint's) of the clipboard's text (kMimeText) or
  // image (kMimePng, over its RGBA pixels); none when it cannot be read.
  virtual std::optional<crypto::Bytes32> content_fingerprint(std::string_view mime) = 0;
};

enum class ApplyReason { kAlreadyOnClipboard, kNewerClip, kOlderThanClipboard, kClipboardChanged };
// "already_on_clipboard", "newer_clip", "older_than_clipboard", "clipboard_changed".
std::string_view apply_reason_word(ApplyReason reason);

struct ReceivedForDecision {
  std::string_view mime;  // kMimeText or kMimePng; other clips never reach the decision
  ByteView payload;
  std::uint64_t created_ms = 0;
  std::string_view device;  // for the log line
  std::string_view source;  // "lan", "second_copy" or "folder"
};

struct ApplyDecision {
  bool apply = false;
  ApplyReason reason = ApplyReason::kClipboardChanged;
};

// Decides, updates the watch, the cache and (on "already_on_clipboard" with a newer clip) empties
// the deferred slot, and logs "clipboard decision: ...". After "apply" the caller writes the clip
// and updates the generations from the write.
ApplyDecision clipboard_apply_decision(ClipboardWatch& watch, ClipboardFingerprintCache& cache,
                                       std::optional<DeferredClip>& deferred, ClipboardProbe& clipboard,
                                       const ReceivedForDecision& clip, std::uint64_t now_ms);

}  // namespace kst::sync
