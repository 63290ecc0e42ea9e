/*
 * Writes a received clip to the system clipboard, choosing the path by mime type. Text and images
 * go through apply_attempts, which repeats a failed write and cancels once the clipboard's
 * generation has moved; file sets are saved to disk first and then put there as paths. After a
 * successful write each of these paths reads the new generation and leaves a content mark in the
 * engine. The probe fingerprints what the clipboard holds now, and apply_outcome_record notes a
 * finished write in the watch and the cache.
 */
#include "desktop/sync/clip_apply.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/clip/fingerprint.hpp"
#include "core/clip/png.hpp"
#include "core/crypto/sha256.hpp"
#include "core/format/clip_payload.hpp"
#include "core/sync/capture_rules.hpp"
#include "core/sync/deferred_clip.hpp"
#include "core/sync/materialize.hpp"

namespace kst::desktop::sync {

namespace {

// Sequence number 0 means that no generation is known, so it becomes nullopt and is not kept as a
// number to compare with.
std::optional<std::uint32_t> apply_generation(platform::Clipboard& clipboard) {
  const std::uint32_t g = clipboard.sequence();
  return g == 0 ? std::nullopt : std::optional<std::uint32_t>(g);
}

void apply_remember(const ApplyEnv& env, kst::sync::SyncEngine& engine, ByteView written) {
  const auto w = env.clock.wall_ms();
  // A wall clock before the epoch is recorded as 0; cast as it is, a negative time would wrap to a
  // huge unsigned one.
  const kst::sync::ContentMark mark{crypto::core_sha256(written), w > 0 ? static_cast<std::uint64_t>(w) : 0};
  if (!env.engine_lock) {
    engine.last_applied = mark;
    return;
  }
  std::lock_guard l(*env.engine_lock);
  engine.last_applied = mark;
}

// Up to n write attempts with the generation check before each; kApplied on the first success.
ApplyOutcome apply_attempts(const ApplyEnv& env, std::optional<std::uint32_t> expected, bool single_attempt,
                            std::string_view context, std::string_view cancel_text,
                            const std::function<Status()>& write) {
  const int n = single_attempt ? 1 : kst::sync::kApplyWriteAttempts;
  Error last;
  for (int i = 0; i < n; ++i) {
    // Checked again on every round, because another application can copy something during the
    // pause. With 41 expected and 42 read, the loop ends before writing, so the newer copy stays.
    // A reading of 0 cancels as well, since it cannot confirm that nothing changed.
    if (expected) {
      const std::uint32_t g = env.clipboard.sequence();
      if (g == 0 || g != *expected) {
        log_line(std::string(cancel_text));
        return {ApplyOutcomeKind::kFailed, std::nullopt};
      }
    }
    Status st = write();
    if (st) return {ApplyOutcomeKind::kApplied, std::nullopt};
    last = st.error();
    // No pause follows the last attempt: n attempts wait at most n - 1 times, and a single attempt
    // does not wait at all.
    if (i + 1 < n && env.pause) env.pause(kst::sync::apply_retry_pause(i));
  }
  // Only the last attempt's error decides. An occupied clipboard is returned as kBusy without a
  // report, which leaves the caller to choose what to do; any other failure is reported here.
  if (platform::clipboard_failure_of(last) == platform::ClipboardFailure::kOccupied)
    return {ApplyOutcomeKind::kBusy, std::nullopt};
  env.report(context, last.message());
  return {ApplyOutcomeKind::kFailed, std::nullopt};
}

ApplyOutcome apply_text(const ApplyEnv& env, kst::sync::SyncEngine& engine, ByteView payload, bool sensitive,
                        std::optional<std::uint32_t> expected, bool single_attempt) {
  const std::string text = utf8::lossy(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  auto out = apply_attempts(env, expected, single_attempt, "set clipboard text", kst::sync::kTextApplyCancelled,
                            [&] { return env.clipboard.write_text(text, sensitive); });
  if (out.kind != ApplyOutcomeKind::kApplied) return out;
  out.generation = apply_generation(env.clipboard);
  apply_remember(env, engine, payload);  // over the received bytes, not the repaired text
  env.clear_error_if_stale();
  log_fmt("applied text clip to clipboard ({} bytes)", payload.size());
  return out;
}

ApplyOutcome apply_image(const ApplyEnv& env, kst::sync::SyncEngine& engine,
                         std::optional<crypto::Bytes32>& last_image_fingerprint, ByteView payload, bool sensitive,
                         std::optional<std::uint32_t> expected, bool single_attempt) {
  auto img = clip::png_decode_rgba(payload);
  if (!img) {
    env.report("decode image clip", img.error().message());
    // A default ApplyOutcome is kFailed with no generation, so the early returns in these
    // functions all mean failure.
    return {};
  }
  // The capture encodes with the same encoder, so its SHA-256 of this bitmap is this one.
  auto png = clip::png_encode(img.value());
  if (!png) {
    env.report("re-encode image clip", png.error().message());
    return {};
  }
  const auto& image = img.value();
  auto out = apply_attempts(env, expected, single_attempt, "set clipboard image", kst::sync::kImageApplyCancelled,
                            [&] { return env.clipboard.write_image(image, sensitive); });
  if (out.kind != ApplyOutcomeKind::kApplied) return out;
  // The raw number is kept beside the optional one, because the check before the file is added
  // compares against it.
  const std::uint32_t g1 = env.clipboard.sequence();
  out.generation = g1 == 0 ? std::nullopt : std::optional<std::uint32_t>(g1);
  // The mark covers the re-encoded PNG, while the file saved below holds the received bytes; the
  // two can differ for the same picture.
  apply_remember(env, engine, png.value());
  last_image_fingerprint = kst::sync::image_capture_fingerprint(image.width, image.height, image.pixels);

  bool with_file = false;
  auto saved = kst::sync::clip_save_image_png(env.materialized_dir, payload);
  if (!saved) {
    log_line("applied image clip, but could not write its PNG file to disk");
  } else if (env.clipboard.sequence() != g1) {
    // The number moved after the bitmap was written, so the clipboard may hold someone else's
    // content by now, and the file must not be added to that.
    log_line("applied image clip, but could not add its PNG file to the clipboard");
  } else {
    const std::string path = saved.value().string();
    if (platform::clipboard_add_files(env.clipboard, std::span<const std::string>(&path, 1), env.pause)) {
      // Read again, since adding the file touches the clipboard after `g1` was taken. If adding
      // fails, the outcome keeps `g1` and is still kApplied, with the bitmap alone.
      out.generation = apply_generation(env.clipboard);
      with_file = true;
    } else {
      log_line("applied image clip, but could not add its PNG file to the clipboard");
    }
  }
  env.clear_error_if_stale();
  log_fmt("applied image clip to clipboard ({}x{}, {})", image.width, image.height,
          with_file ? "bitmap + PNG file" : "bitmap only");
  return out;
}

ApplyOutcome apply_file_set(const ApplyEnv& env, kst::sync::SyncEngine& engine, ByteView payload) {
  auto files = format::files_payload_decode(payload);
  if (!files) {
    env.report("decode file set clip", fmt::format("the file manifest is not readable ({} bytes)", payload.size()));
    return {};
  }
  std::uint64_t total = 0;
  for (const auto& f : files.value()) total += f.bytes.size();
  // The count and the total size are checked before anything is written, so a refused set leaves
  // no files on disk.
  if (auto refusal = kst::sync::file_set_limit_refusal(files.value().size(), total)) {
    env.report("file set clip refused", *refusal);
    return {};
  }
  auto written = kst::sync::clip_save_files_to_disk(env.materialized_dir, files.value());
  if (!written) {
    env.report("write file set clip to disk", written.error().message());
    return {};
  }
  std::vector<std::string> paths;
  for (const auto& p : written.value()) paths.push_back(p.string());
  // A failure at this point is reported and returned as kFailed, whatever its cause; kBusy comes
  // only from apply_attempts.
  if (Status st = platform::clipboard_put_files(env.clipboard, paths, env.pause); !st) {
    env.report("put files on the clipboard", st.error().message());
    return {};
  }
  ApplyOutcome out{ApplyOutcomeKind::kApplied, apply_generation(env.clipboard)};
  // The mark is taken over the encoded manifest as received, not over the paths that went onto the
  // clipboard.
  apply_remember(env, engine, payload);
  env.clear_error_if_stale();
  log_fmt("applied file set clip to clipboard ({} files, {} bytes, {} written)", files.value().size(), total,
          paths.size());
  return out;
}

}  // namespace

ApplyOutcome apply_received_clip(const ApplyEnv& env, kst::sync::SyncEngine& engine,
                                 std::optional<crypto::Bytes32>& last_image_fingerprint, std::string_view mime,
                                 ByteView payload, bool sensitive, std::optional<std::uint32_t> expected_generation,
                                 bool single_attempt) {
  if (mime == format::kMimeText)
    return apply_text(env, engine, payload, sensitive, expected_generation, single_attempt);
  if (mime == format::kMimePng)
    return apply_image(env, engine, last_image_fingerprint, payload, sensitive, expected_generation, single_attempt);
  if (mime == format::kMimeFileClip) {
    log_line("file clip stored in history (use Save on the entry)");
    // Nothing was written, so there is no generation to return and the engine's last mark stays as
    // it was.
    return {ApplyOutcomeKind::kApplied, std::nullopt};
  }
  if (mime == format::kMimeFilesClip) return apply_file_set(env, engine, payload);
  log_fmt("clip with unsupported mime {} kept in history only", mime);
  // Returned as kFailed, but only logged: the user gets no report for a type that cannot be
  // applied.
  return {};
}

std::optional<crypto::Bytes32> PlatformClipboardProbe::content_fingerprint(std::string_view mime) {
  if (mime == format::kMimePng) {
    auto img = clipboard_.read_image();
    if (!img) return std::nullopt;
    // The fingerprint is taken over the size and the decoded pixels, so it does not depend on how
    // a PNG was encoded. A failed read gives nullopt, the same as a type not handled here.
    return clip::image_rgba_fingerprint(img.value().width, img.value().height, img.value().pixels);
  }
  if (mime == format::kMimeText) {
    auto text = clipboard_.read_text();
    if (!text) return std::nullopt;
    return clip::clip_content_fingerprint(format::kMimeText, as_bytes(text.value()));
  }
  return std::nullopt;
}

void apply_outcome_record(kst::sync::ClipboardWatch& watch, kst::sync::ClipboardFingerprintCache& cache,
                          std::optional<std::uint32_t> generation, std::string_view mime, ByteView payload) {
  // A write whose generation could not be read must not erase a known one. With 41 observed, a
  // result of 42 sets both fields to 42, while nullopt leaves both untouched.
  if (generation || !watch.last_observed_generation) {
    watch.last_observed_generation = generation;
    watch.last_processed_generation = generation;
  }
  // The cache takes the generation even when it is nullopt, so that number and fingerprint
  // describe the same write. When the payload yields no fingerprint, the whole cache stays as it
  // was.
  if (auto fp = clip::clip_content_fingerprint(mime, payload)) {
    cache.generation = generation;
    cache.fingerprint = *fp;
    cache.last_content_fingerprint = fp;
  }
}

}  // namespace kst::desktop::sync
