// Received clips: onto the clipboard when the user has not copied since, into the history, and a
// file saved or told of.
#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/format/clip_payload.hpp"
#include "core/history/clip_rows.hpp"
#include "core/sync/clip_label.hpp"
#include "core/sync/received_files.hpp"
#include "core/sync/sync_error_text.hpp"
#include "desktop/sync/sync_loop.hpp"

namespace kst::desktop::sync {

// Gathers what the apply step needs from the loop: the clipboard, the clock, the error reporting
// and the engine's lock, passed by address. The callers here hold no engine lock when they come
// in. The outcome is returned to them, and recording an applied write in watch_ and
// fingerprint_cache_ is their part.
ApplyOutcome SyncLoop::write_clipboard(std::string_view mime, ByteView payload, bool sensitive,
                                       std::optional<std::uint32_t> expected_generation, bool single_attempt) {
  const ApplyEnv env{env_.clipboard,
                     env_.clock,
                     env_.materialized_dir,
                     env_.pause,
                     [this](std::string_view context, std::string_view text) { sync_report_error(context, text); },
                     [this] { status_clear_if_stale(); },
                     &start_.engine->lock};
  return apply_received_clip(env, start_.engine->engine, last_image_fingerprint_, mime, payload, sensitive,
                             expected_generation, single_attempt);
}

// Decides first and writes second: the decision weighs the clip against the last clipboard change,
// the fingerprints and a clip still waiting. A busy clipboard leaves the clip in deferred_ for
// deferred_retry; a failed write leaves nothing waiting and records nothing.
void SyncLoop::offer_to_clipboard(const kst::sync::ReceivedClip& clip, std::string_view source) {
  const auto& mime = clip.header.content_type;
  // Files stay in the history; the user copies or saves them from there.
  if (!format::clip_content_goes_on_clipboard(format::clip_content_kind(mime))) return;
  PlatformClipboardProbe probe(env_.clipboard);
  const auto decision = kst::sync::clipboard_apply_decision(
      watch_, fingerprint_cache_, deferred_, probe,
      kst::sync::ReceivedForDecision{mime, clip.payload, clip.header.created_at, clip.header.device_id, source},
      now_ms());
  if (!decision.apply) return;
  // There is one waiting place, and a clip that is to be applied takes over from whatever waited
  // there; otherwise a later retry could put the older clip over this one.
  deferred_.reset();
  const auto out = write_clipboard(mime, clip.payload, clip.header.sensitive, watch_.last_observed_generation, false);
  if (out.kind == ApplyOutcomeKind::kBusy)
    kst::sync::defer_received_clip(deferred_, mime, clip.payload, clip.header.sensitive, env_.clipboard.sequence(),
                                   env_.clock.monotonic());
  else if (out.kind == ApplyOutcomeKind::kApplied)
    apply_outcome_record(watch_, fingerprint_cache_, out.generation, mime, clip.payload);
}

// Gives the waiting clip one more attempt. It is taken out of deferred_ before anything else, so
// every way out leaves the place empty except a clipboard that is still busy within the clip's
// time.
void SyncLoop::deferred_retry(bool captured) {
  if (!deferred_) return;
  kst::sync::DeferredClip d = std::move(*deferred_);
  deferred_.reset();
  if (kst::sync::deferred_clipboard_changed(d, captured, env_.clipboard.sequence())) {
    log_fmt("dropped a deferred {} clip ({} bytes): the clipboard changed under it", d.mime, d.payload.size());
    return;
  }
  // The generation is the one kept with the clip, not the latest observed, and the attempt is a
  // single one, since a busy clipboard brings the clip back here anyway.
  const auto out = write_clipboard(d.mime, d.payload, d.sensitive, d.generation, true);
  switch (out.kind) {
    case ApplyOutcomeKind::kBusy:
      // Expiry is looked at only after a busy answer, so a clip whose time has run out still gets
      // this last attempt before the error is shown.
      if (kst::sync::deferred_clip_expired(d, env_.clock.monotonic())) {
        sync_report_error("write to the clipboard", kst::sync::kClipboardHeldText);
      } else {
        deferred_ = std::move(d);
      }
      return;
    case ApplyOutcomeKind::kFailed:
      return;
    case ApplyOutcomeKind::kApplied:
      apply_outcome_record(watch_, fingerprint_cache_, out.generation, d.mime, d.payload);
      log_line("clipboard freed up; deferred clip applied");
      return;
  }
}

// Returns the saved path, or nothing when the clip is not a single file, saving is off, no folder
// is set or the write failed. received_road takes the empty answer as a file still to be accepted.
std::optional<std::filesystem::path> SyncLoop::auto_save_received_file(const kst::sync::ReceivedClip& clip) {
  if (clip.header.content_type != format::kMimeFileClip || !start_.status->auto_save_received.load()) return {};
  if (!env_.live) return {};
  std::optional<std::filesystem::path> folder;
  {
    auto l = env_.live->save_dir.lock();
    if (l.was_poisoned() || !*l) return {};
    // The folder is copied out so that the write to disk runs after save_dir's lock is released.
    folder = **l;
  }
  auto saved = kst::sync::save_received_clip_file(*folder, clip.payload);
  if (!saved) {
    sync_report_error("auto-save file", saved.error().message());
    return {};
  }
  status_clear_if_stale();
  const std::string name = utf8::lossy(saved.value().filename().string());
  log_line("auto-saved received file");
  if (!name.empty() && env_.arrivals)
    general::recent_received_push(*env_.arrivals, general::ArrivedFile{name, saved.value().string()});
  return saved.value();
}

// Without env_.live there is no setting to ask, and the notification goes out. A payload that does
// not decode is still told of, as "a file".
void SyncLoop::received_file_notify(ByteView payload, bool saved) {
  if (!start_.notifier || (env_.live && !env_.live->notifications.load())) return;
  auto file = format::file_payload_decode(payload);
  const std::string name = file ? file.value().meta.name : std::string("a file");
  if (saved)
    start_.notifier("Kestralon - file saved", fmt::format("Saved {}", name));
  else
    start_.notifier("Kestralon - file received", fmt::format("{} is ready. Open Kestralon to accept it.", name));
}

// The road of one received clip. A poll passes offer only for the last clip of its batch: of three
// clips, the first two go to the history and the recent list, and the third is also offered to the
// clipboard.
void SyncLoop::received_road(const kst::sync::ReceivedClip& c, bool offer, std::string_view source) {
  recent_->received_clip();
  // The clipboard before the history's commit, which the user does not wait for; a pushed clip's
  // sender also starts its catch-up as soon as this device has taken the clip, and that exchange
  // writes the peer's vector into history.db at about the time of the commit.
  if (offer) offer_to_clipboard(c, source);
  if (history_)
    kst::history::history_insert_clip(*history_, c.name, static_cast<std::int64_t>(c.header.created_at), c.sealed,
                                      c.header.sensitive, false);
  const bool single_file = c.header.content_type == format::kMimeFileClip;
  const auto saved = auto_save_received_file(c);
  if (single_file) received_file_notify(c.payload, saved.has_value());
  std::optional<std::string> saved_text;
  if (saved) {
    saved_text = saved->string();
    // The path is set by the clip's name, so it comes after the insert that makes the row.
    if (history_) kst::history::history_set_saved_path(*history_, c.name, *saved_text);
  }
  // The flag after the label is false only for a single file that was not saved: a text gives
  // true, a saved file true, a file awaiting acceptance false.
  recent_->push(RecentClip{c.name, c.header.device_id, c.header.content_type, c.header.created_at,
                           kst::sync::clip_summary_label(c.header.content_type, c.payload),
                           !single_file || saved.has_value(), saved_text, false},
                c.payload, history_limit_);
}

}  // namespace kst::desktop::sync
