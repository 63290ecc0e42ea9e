// The requests the loop handles: the settings, the clipboard copies asked of it, the files and the
// web page's captures.

#include <mutex>

#include "core/base/log.hpp"
#include "core/crypto/sha256.hpp"
#include "core/format/clip_payload.hpp"
#include "core/history/clip_rows.hpp"
#include "core/sync/clip_label.hpp"
#include "core/sync/sync_error_text.hpp"
#include "desktop/sync/sync_loop.hpp"
#include "desktop/sync/sync_loop_errors.hpp"

namespace kst::desktop::sync {

// Runs one request to its end on the caller's thread. False comes back only for a shutdown; a
// handler that fails reports or replies by itself and the loop goes on. The request is visited by
// reference, so the handlers work on the caller's object.
bool SyncLoop::handle(LoopRequest& request) {
  return std::visit(
      [&](auto& r) -> bool {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, settings::SyncLoopRequest>) {
          if (std::holds_alternative<settings::ShutdownRequest>(r)) {
            log_line("sync loop shutting down");
            return false;
          }
          // The history's clearing, as the confirmed dialog asks it through the engine's requests.
          if (std::holds_alternative<settings::ClearRemoteHistoryRequest>(r))
            clear_remote_history();
          else if (std::holds_alternative<settings::ClearLocalHistoryRequest>(r))
            clear_this_device();
          else
            handle_settings(r);
        } else if constexpr (std::is_same_v<T, PollNowRequest>) {
          // Only a flag is set here; no poll runs inside the request.
          poll_now_ = true;
        } else if constexpr (std::is_same_v<T, ClearRemoteHistoryRequest>) {
          clear_remote_history();
        } else if constexpr (std::is_same_v<T, ClearThisDeviceRequest>) {
          clear_this_device();
        } else if constexpr (std::is_same_v<T, ActivateClipboardRequest>) {
          activate_clipboard(r);
        } else if constexpr (std::is_same_v<T, LanClipReceivedRequest>) {
          lan_clip(r);
        } else if constexpr (std::is_same_v<T, SecondCopyFetchedRequest>) {
          second_copy(r);
        } else if constexpr (std::is_same_v<T, LanMarkersRequest>) {
          lan_markers(r);
        } else if constexpr (std::is_same_v<T, SendFileRequest>) {
          send_file(r);
        } else if constexpr (std::is_same_v<T, FileSelectionRequest>) {
          file_selection(r);
        } else if constexpr (std::is_same_v<T, WebCaptureRequest>) {
          web_capture(r);
        } else if constexpr (std::is_same_v<T, DeleteEverywhereRequest>) {
          delete_clip_everywhere(r.name);
        } else if constexpr (std::is_same_v<T, DeleteOnThisDeviceRequest>) {
          delete_clip_this_device(r.name);
          log_line("deleted clip on this device only");
        } else if constexpr (std::is_same_v<T, DeleteBatchRequest>) {
          delete_batch(r);
        } else if constexpr (std::is_same_v<T, SetPinnedRequest>) {
          set_pinned(r);
        }
        return true;
      },
      request);
}

// Values the engine holds are changed under its lock, since other threads may try for it; the
// loop's own copies are set without it. Where a value is kept in both places, as sync_pins and
// history_limit are, both must be changed together or the engine and the loop would follow
// different settings.
void SyncLoop::handle_settings(settings::SyncLoopRequest& request) {
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        auto& engine = start_.engine->engine;
        if constexpr (std::is_same_v<T, settings::PausedRequest>) {
          std::lock_guard l(start_.engine->lock);
          engine.limits.paused = r.paused;
          log_fmt("paused = {}", r.paused);
          // This runs with the engine's lock held. The mutex is not recursive, so poll_pace must
          // not take that lock itself.
          poll_pace(r.paused);
        } else if constexpr (std::is_same_v<T, settings::TextOnlyRequest>) {
          std::lock_guard l(start_.engine->lock);
          engine.limits.text_only = r.text_only;
          log_fmt("text_only = {}", r.text_only);
        } else if constexpr (std::is_same_v<T, settings::SyncPinsRequest>) {
          {
            std::lock_guard l(start_.engine->lock);
            engine.sync_pins = r.enabled;
          }
          sync_pins_ = r.enabled;
          log_fmt("sync_pins = {}", r.enabled);
        } else if constexpr (std::is_same_v<T, settings::MergeProgressiveRequest>) {
          merge_ = r.enabled;
          log_fmt("merge_progressive_selections = {}", r.enabled);
        } else if constexpr (std::is_same_v<T, settings::LimitsRequest>) {
          {
            std::lock_guard l(start_.engine->lock);
            engine.limits.max_clip_bytes = r.max_clip_bytes;
            engine.limits.history_limit = r.history_limit;
          }
          // The loop's copy bounds the recent list at each push; the engine's copy was set above.
          history_limit_ = r.history_limit;
          log_fmt("limits: max_clip_bytes={} history_limit={}", r.max_clip_bytes, r.history_limit);
        } else if constexpr (std::is_same_v<T, settings::MediaBoundsRequest>) {
          media_budget_bytes_ = r.budget_bytes;
          media_max_age_ms_ = r.max_age_ms;
          log_fmt("media bounds: budget_bytes={} max_age_ms={}", r.budget_bytes, r.max_age_ms);
        } else if constexpr (std::is_same_v<T, settings::RetentionRequest>) {
          text_max_age_ms_ = r.text_max_age_ms;
          sensitive_ttl_ms_ = r.sensitive_ttl_ms;
          log_fmt("retention: text_max_age_ms={} sensitive_ttl_ms={}", r.text_max_age_ms, r.sensitive_ttl_ms);
        }
      },
      request);
}

// Puts a clip the caller asked for on the clipboard and answers through r.reply: an empty reply
// for success, a text otherwise. No clip is deferred here, so a busy clipboard is told to the
// requester at once.
void SyncLoop::activate_clipboard(ActivateClipboardRequest& r) {
  // A request handled exactly at its deadline already counts as timed out. It ends without a reply
  // and without touching the clipboard, so a late copy cannot replace something newer.
  if (env_.clock.monotonic() >= r.deadline) {
    log_line("skipped a clipboard copy request that had already timed out");
    return;
  }
  // No generation is named, unlike for a received clip, which is tied to the last one observed.
  const auto out = write_clipboard(r.mime, r.payload, false, std::nullopt, false);
  if (out.kind == ApplyOutcomeKind::kApplied) {
    apply_outcome_record(watch_, fingerprint_cache_, out.generation, r.mime, r.payload);
    // The time only moves forward: with 5000 recorded and a clock set back to 4800, it stays 5000.
    // Received clips are later weighed against this state.
    watch_.last_change_ms = std::max(watch_.last_change_ms, now_ms());
    // A received clip still waiting for the clipboard is dropped, or its retry could follow this
    // copy.
    deferred_.reset();
    r.reply(ActivationReply{});
    return;
  }
  if (out.kind == ApplyOutcomeKind::kBusy) {
    r.reply(ActivationReply{kst::sync::sync_error_user_text("write to the clipboard", kst::sync::kClipboardHeldText)});
    return;
  }
  // The failure's wording comes from the status's last error, with a fixed text when there is
  // none.
  auto text = *start_.status->last_error.read();
  r.reply(ActivationReply{text ? *text : std::string(kst::sync::kClipboardRejectedText)});
}

// Encodes the file as a clip, commits it in the engine, then publishes it and adds it to the
// history and the recent list. Any reason for skipping it is reported, since the user asked for
// this one file to be sent.
void SyncLoop::send_file(SendFileRequest& r) {
  const Bytes payload = format::file_payload_encode(r.file_name, "application/octet-stream", r.bytes);
  // A stand-by value, so that the result outlives the block: the lock covers the commit alone, and
  // publishing and the history run without it.
  Result<kst::sync::CommitOutcome> out = kst::sync::CommitOutcome{kst::sync::ClipSkipReason{}};
  {
    std::lock_guard l(start_.engine->lock);
    out = kst::sync::sync_commit_captured_clip(start_.engine->engine, format::kMimeFileClip, payload, now_ms(), {},
                                               env_.clock);
  }
  if (!out) return sync_report_error("send file", loop_error_text(out.error()));
  if (auto* skip = std::get_if<kst::sync::ClipSkipReason>(&out.value()))
    return sync_report_error("file not sent", skip_debug_text(*skip));
  auto& c = std::get<kst::sync::CommittedClip>(out.value());
  log_line("captured file clip");
  sync_publish_clip(c.name, c.sealed, false);
  // The history row matters to publishing too: when the writer's queue is full, the journal keeps
  // only the name, and publish_pending reads the sealed bytes from here. A journalled name without
  // a row is dropped as deleted.
  if (history_)
    kst::history::history_insert_clip(*history_, c.name, static_cast<std::int64_t>(now_ms()), c.sealed, false, false);
  recent_->push(RecentClip{c.name, device_id_, std::string(format::kMimeFileClip), now_ms(),
                           kst::sync::clip_summary_label(format::kMimeFileClip, payload), true, std::nullopt, false},
                payload, history_limit_);
}

// Follows the same road as send_file, with all the files in one payload and so one clip. An empty
// selection ends without a word.
void SyncLoop::file_selection(FileSelectionRequest& r) {
  if (r.files.empty()) return;
  std::vector<format::PayloadFile> files;
  for (const auto& f : r.files) files.push_back(format::PayloadFile{f.name, f.mime, f.bytes});
  const Bytes payload = format::files_payload_encode(files);
  Result<kst::sync::CommitOutcome> out = kst::sync::CommitOutcome{kst::sync::ClipSkipReason{}};
  {
    std::lock_guard l(start_.engine->lock);
    out = kst::sync::sync_commit_captured_clip(start_.engine->engine, format::kMimeFilesClip, payload, now_ms(), {},
                                               env_.clock);
  }
  if (!out) return sync_report_error("capture file selection", loop_error_text(out.error()));
  if (auto* skip = std::get_if<kst::sync::ClipSkipReason>(&out.value())) {
    // Only a selection that is too large is reported; the other skips, such as a duplicate, pass
    // silently.
    if (skip->kind == kst::sync::ClipSkipKind::kTooLarge)
      sync_report_error("file selection skipped", too_large_text(*skip));
    return;
  }
  auto& c = std::get<kst::sync::CommittedClip>(out.value());
  log_fmt("captured file selection clip {} ({} files, {} bytes)", c.name, r.files.size(), c.sealed.size());
  sync_publish_clip(c.name, c.sealed, false);
  if (history_) {
    kst::history::history_insert_clip(*history_, c.name, static_cast<std::int64_t>(now_ms()), c.sealed, false, false);
    limits_pass();
  }
  recent_->push(RecentClip{c.name, device_id_, std::string(format::kMimeFilesClip), now_ms(),
                           kst::sync::clip_summary_label(format::kMimeFilesClip, payload), true, std::nullopt, false},
                payload, history_limit_);
}

// Commits a capture from the web page and replies exactly once on every path: with the clip's name
// when it was taken, with the name and true when the content was already known, or with a text
// saying why not.
void SyncLoop::web_capture(WebCaptureRequest& r) {
  auto out = commit_clip(r.mime, r.payload, now_ms(), false, false, merge_);
  if (!out) return r.reply(WebCaptureReply{{}, false, loop_error_text(out.error())});
  if (auto* c = std::get_if<kst::sync::CommittedClip>(&out.value())) {
    log_fmt("web: captured {} clip {}", r.mime, c->name);
    const std::string name = c->name;
    // A text or picture sent from a browser is there to be pasted here: it goes on the clipboard
    // as the program's own write, so the loop does not take it for a new clip.
    if (format::clip_content_goes_on_clipboard(format::clip_content_kind(r.mime))) {
      const auto put = write_clipboard(r.mime, r.payload, false, std::nullopt, false);
      // A busy or failed clipboard does not change the reply: the clip is already committed, and
      // its name is still returned.
      if (put.kind == ApplyOutcomeKind::kApplied) {
        apply_outcome_record(watch_, fingerprint_cache_, put.generation, r.mime, r.payload);
        watch_.last_change_ms = std::max(watch_.last_change_ms, now_ms());
        deferred_.reset();
      }
    }
    return r.reply(WebCaptureReply{name, false, std::nullopt});
  }
  const auto& skip = std::get<kst::sync::ClipSkipReason>(out.value());
  using K = kst::sync::ClipSkipKind;
  // Both kinds mean content already seen, so the recent list is searched by type and SHA-256 of
  // the payload. A clip no longer listed there gives the text "duplicate" and no name.
  if (skip.kind == K::kDuplicate || skip.kind == K::kJustApplied) {
    if (auto name = recent_->name_for_content(r.mime, crypto::core_sha256(r.payload)))
      return r.reply(WebCaptureReply{*name, true, std::nullopt});
    return r.reply(WebCaptureReply{{}, false, std::string("duplicate")});
  }
  if (skip.kind == K::kTooLarge) return r.reply(WebCaptureReply{{}, false, too_large_text(skip)});
  r.reply(WebCaptureReply{{}, false, skip_debug_text(skip)});
}

}  // namespace kst::desktop::sync
