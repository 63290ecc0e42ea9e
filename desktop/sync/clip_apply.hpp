#pragma once
// Writing one clip to the system clipboard for the sync loop: a text, a PNG image (as a bitmap,
// with the PNG file from the materialized folder beside it when that works), or a file set
// (written to the materialized folder first, then put there as a file list). A single received
// file never goes onto the clipboard. Every successful write records what the engine put there,
// so the capture step does not send it back as a new clip.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/clock.hpp"
#include "core/crypto/key.hpp"
#include "core/sync/apply_decision.hpp"
#include "core/sync/sync_engine.hpp"
#include "platform/clipboard.hpp"
#include "platform/clipboard_files.hpp"

namespace kst::desktop::sync {

enum class ApplyOutcomeKind {
  kApplied,  // on the clipboard (a single file: kept in the history, nothing written)
  kFailed,   // nothing written, or the write failed; logged (and reported where it matters)
  kBusy,     // every attempt found the clipboard held by another application
};
struct ApplyOutcome {
  ApplyOutcomeKind kind = ApplyOutcomeKind::kFailed;
  std::optional<std::uint32_t> generation;  // with kApplied: read after the write, none when 0
};

struct ApplyEnv {
  platform::Clipboard& clipboard;
  const Clock& clock;
  std::optional<std::filesystem::path> materialized_dir;
  platform::ClipboardPause pause;  // between write attempts
  // "error: <context>: <text>", the user sentence and the status's last error.
  std::function<void(std::string_view context, std::string_view text)> report;
  std::function<void()> clear_error_if_stale;
  // The engine's lock, taken only to record what was written (the engine's last-applied memory):
  // the write itself waits for the clipboard's owner, and a peer served meanwhile reads the
  // engine. None: the caller holds it.
  std::mutex* engine_lock = nullptr;
};

// The engine's last-applied memory is set once the write succeeded, before the call returns; the
// capture that reads it runs on the caller's thread, after. With `expected_generation`, every
// attempt first checks that the clipboard still shows it (a copy made since cancels the write).
// 1 attempt or 5.
ApplyOutcome apply_received_clip(const ApplyEnv& env, kst::sync::SyncEngine& engine,
                                 std::optional<crypto::Bytes32>& last_image_fingerprint, std::string_view mime,
                                 ByteView payload, bool sensitive, std::optional<std::uint32_t> expected_generation,
                                 bool single_attempt);

// The decision's reads of a platform clipboard.
class PlatformClipboardProbe final : public kst::sync::ClipboardProbe {
 public:
  explicit PlatformClipboardProbe(platform::Clipboard& clipboard) : clipboard_(clipboard) {}
  std::uint32_t sequence() override { return clipboard_.sequence(); }
  std::optional<crypto::Bytes32> content_fingerprint(std::string_view mime) override;

 private:
  platform::Clipboard& clipboard_;
};

// After an applied write: the generations (when one was read, or none was known) and the cache.
void apply_outcome_record(kst::sync::ClipboardWatch& watch, kst::sync::ClipboardFingerprintCache& cache,
                          std::optional<std::uint32_t> generation, std::string_view mime, ByteView payload);

}  // namespace kst::desktop::sync
