// The capture: what the clipboard holds, read, judged and committed as this device's clip.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/base/log.hpp"
#include "core/base/memory_give_back.hpp"
#include "core/clip/fingerprint.hpp"
#include "core/clip/png.hpp"
#include "core/crypto/sha256.hpp"
#include "core/format/clip_payload.hpp"
#include "core/json/enum_word.hpp"
#include "core/sync/capture_rules.hpp"
#include "core/sync/clip_label.hpp"
#include "core/sync/sync_error_text.hpp"
#include "desktop/general/one_shot_commands.hpp"
#include "desktop/history/file_clip_commands.hpp"
#include "desktop/settings/ignore_patterns.hpp"
#include "desktop/sync/sync_loop.hpp"
#include "desktop/sync/sync_loop_errors.hpp"
#include "platform/clipboard_files.hpp"

namespace kst::desktop::sync {

Result<kst::sync::CommitOutcome> SyncLoop::commit_clip(std::string_view mime, ByteView payload,
                                                       std::uint64_t created_ms, bool sensitive, bool local_only,
                                                       bool merge) {
  std::optional<kst::sync::PreviousCapture> previous;
  if (merge && format::clip_content_is_text(format::clip_content_kind(mime))) previous = recent_->newest();
  Result<kst::sync::CommitOutcome> out = kst::sync::CommitOutcome{kst::sync::ClipSkipReason{}};
  {
    std::lock_guard l(start_.engine->lock);
    out = kst::sync::sync_commit_captured_clip(start_.engine->engine, mime, payload, created_ms,
                                               kst::sync::CaptureFlags{false, sensitive, local_only, true}, env_.clock);
  }
  if (!out) return out;
  auto* c = std::get_if<kst::sync::CommittedClip>(&out.value());
  if (!c) return out;
  // The clip leaves while its store entry, written already (a kill loses nothing), waits for the
  // disk on the flush thread. A power cut before that flush loses it from this store alone: the
  // peers that took it hold it, and the next catch-up brings it back with its sequence number.
  sync_publish_clip(c->name, c->sealed, local_only);
  if (!local_only) flusher_->request(env_.threads);
  if (history_) {
    kst::history::history_insert_clip(*history_, c->name, static_cast<std::int64_t>(created_ms), c->sealed, sensitive,
                                      local_only);
    limits_pass();
  }
  recent_->push(RecentClip{c->name, device_id_, std::string(mime), created_ms,
                           kst::sync::clip_summary_label(mime, payload), true, std::nullopt, false},
                payload, history_limit_);
  if (previous && !previous->name.empty() && previous->name != c->name && previous->time_ms <= created_ms &&
      created_ms - previous->time_ms <= kst::sync::kProgressiveWindowMs) {
    std::string previous_text;
    if (history_) {
      auto raw = kst::history::history_clip_raw(*history_, previous->name);
      if (raw && raw.value()) {
        std::lock_guard l(start_.engine->lock);
        auto opened = format::clip_file_open(start_.engine->engine.keys, *raw.value());
        if (opened) previous_text.assign(opened.value().payload.begin(), opened.value().payload.end());
      }
    }
    const std::string new_text(payload.begin(), payload.end());
    if (kst::sync::progressive_selection_extends(*previous, previous_text, device_id_, mime, new_text, created_ms)) {
      log_line("merging a progressive selection: deleting the superseded clip");
      delete_clip_everywhere(previous->name);
    }
  }
  return out;
}

// The program's own copy counts as content the engine just applied: the commit declines it as such.
std::optional<crypto::Bytes32> SyncLoop::own_copy_suppress() {
  if (!env_.own_copy) return std::nullopt;
  const std::optional<std::string> own = general::own_copy_take(*env_.own_copy);
  if (!own) return std::nullopt;
  if (verbose()) log_fmt("clipboard: suppressing capture of an app-initiated copy ({} bytes)", own->size());
  const auto digest = crypto::core_sha256(ByteView(reinterpret_cast<const std::uint8_t*>(own->data()), own->size()));
  std::lock_guard l(start_.engine->lock);
  start_.engine->engine.last_applied = {digest, now_ms()};
  return digest;
}

void SyncLoop::capture_mark_processed(std::uint32_t g) {
  watch_.last_processed_generation = g == 0 ? std::nullopt : std::optional<std::uint32_t>(g);
}

void SyncLoop::capture_forget_fingerprint() {
  fingerprint_cache_.generation.reset();
  fingerprint_cache_.last_content_fingerprint.reset();
}

bool SyncLoop::capture() {
  // A large clip captured: after its pixels, its encoding and its sealed forms.
  GiveBackAtEnd give_back;
  const std::optional<crypto::Bytes32> own_copy = own_copy_suppress();
  const std::uint32_t g = env_.clipboard.sequence();
  note_generation(g);
  const bool changed = g == 0 || !watch_.last_processed_generation || *watch_.last_processed_generation != g;
  if (!changed) {
    if (!remembered_selection_.empty()) {
      remembered_selection_.clear();
      start_.status->file_selection.lock()->clear();
      if (env_.history_shared) env_.history_shared->clipboard_files.lock()->clear();
    }
    return false;
  }
  // Images and file lists are read on every other tick only; a woken pass reads them too when the
  // clipboard counts its changes (so this is new content), never on one that does not.
  const bool even = tick_ % 2 == 0 && (tick_pass_ || g != 0);
  const CaptureRead read = capture_read(g, even);
  if (read.same_image) return false;
  if (read.mime.empty()) {
    if (!even) return false;
    startup_own_clip_.reset();  // looked, and found no copy of that clip
    capture_forget_fingerprint();
    capture_file_selection();
    if (remembered_selection_.empty()) looked_empty_generation_ = g;
    return !remembered_selection_.empty();
  }
  if (capture_is_last_run_copy(read)) {
    capture_mark_processed(g);
    return false;
  }
  if ((last_captured_ || last_files_text_) && env_.clipboard.kept_after_owner_quit()) {
    const auto fp = clip::clip_content_fingerprint(read.mime, read.bytes);
    if (fp && (fp == last_captured_ || fp == last_files_text_)) {
      log_line(fp == last_captured_
                   ? "clipboard: the copy just captured is offered again after its owner quit; it is the same clip"
                   : "clipboard: the file copy just captured is offered again as text after its owner quit; it is "
                     "the same copy");
      capture_mark_processed(g);
      return false;
    }
  }
  const CaptureDecision decision = capture_decide(capture_facts(read.mime, read.bytes));
  switch (decision.verdict) {
    case CaptureVerdict::kSkipSensitive:
      log_line("skipped sensitive clip (marked concealed/transient)");
      capture_skip(g, even);
      return false;
    case CaptureVerdict::kSkipIgnored:
      log_line("skipped clip matching an ignore pattern");
      capture_skip(g, even);
      return false;
    case CaptureVerdict::kCommit:
      break;
  }
  if (decision.sensitive)
    log_fmt(
        "capturing a sensitive clip (mode {})",
        json::enum_word(decision.local_only ? settings::SensitiveMode::kLocalOnly : settings::SensitiveMode::kSync));
  const bool captured = capture_commit(g, even, own_copy, read, decision);
  if (captured) give_back.held(read.bytes.size());
  return captured;
}

namespace {

// The files a text names, one a line (file URIs, or absolute paths as a file manager's plain text
// gives them), as the digests `files_fingerprint` takes; none when a line names no readable file
// of at most `max_bytes` (0: no limit).
std::optional<std::vector<FileDigest>> files_named_by(std::string_view text, std::uint64_t max_bytes) {
  std::vector<std::string> paths = clip::uri_list_decode(text, "");
  if (paths.empty()) {
    std::size_t at = 0;
    while (at < text.size()) {
      const auto end = std::min(text.find('\n', at), text.size());
      std::string line(text.substr(at, end - at));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) {
        if (!clip::file_path_is_absolute(line)) return std::nullopt;
        paths.push_back(std::move(line));
      }
      at = end + 1;
    }
  }
  if (paths.empty()) return std::nullopt;
  std::vector<FileDigest> out;
  for (const auto& path : paths) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || (max_bytes != 0 && size > max_bytes)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::nullopt;
    out.push_back({std::filesystem::path(path).filename().string(), crypto::core_sha256(bytes)});
  }
  return out;
}

}  // namespace

bool SyncLoop::capture_is_last_run_copy(const CaptureRead& read) {
  if (!startup_own_clip_) return false;
  // Only the first look after the start: a copy made later of the same content is a new clip.
  const NewestOwnClip own = *std::exchange(startup_own_clip_, std::nullopt);
  const auto fp = clip::clip_content_fingerprint(read.mime, read.bytes);
  if (fp && fp == own.content) {
    log_line("clipboard: the clipboard still holds the copy captured before the program started; it is the same clip");
    last_captured_ = fp;
    return true;
  }
  // A copy of files that the compositor keeps as the text of their paths alone.
  if (!own.files || read.mime != format::kMimeText) return false;
  std::uint64_t max_bytes = 0;
  {
    std::lock_guard l(start_.engine->lock);
    max_bytes = start_.engine->engine.limits.max_clip_bytes;
  }
  const std::string_view text(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
  const auto files = files_named_by(text, max_bytes);
  if (!files || files_fingerprint(*files) != *own.files) return false;
  log_line(
      "clipboard: the clipboard still holds, as text, the file copy captured before the program started; it is the "
      "same copy");
  last_files_text_ = fp;
  return true;
}

SyncLoop::CaptureRead SyncLoop::capture_read(std::uint32_t g, bool even) {
  CaptureRead out;
  // A file manager's copy offers the paths as text too: it is a copy of files.
  if (env_.clipboard.offers_file_list()) return out;
  if (auto text = env_.clipboard.read_text(); text && !text.value().empty()) {
    out.mime = format::kMimeText;
    out.bytes.assign(text.value().begin(), text.value().end());
    return out;
  }
  bool text_only = false;
  {
    std::lock_guard l(start_.engine->lock);
    text_only = start_.engine->engine.limits.text_only;
  }
  if (!even || text_only) return out;
  auto img = env_.clipboard.read_image();
  if (!img) return out;
  const auto f = kst::sync::image_capture_fingerprint(img.value().width, img.value().height, img.value().pixels);
  if (last_image_fingerprint_ == f && g == 0) {
    out.same_image = true;
    return out;
  }
  last_image_fingerprint_ = f;
  auto png = clip::png_encode(img.value());
  if (!png) {
    sync_report_error("encode image", png.error().to_string());
    return out;
  }
  out.mime = format::kMimePng;
  out.bytes = std::move(png).value();
  return out;
}

CaptureFacts SyncLoop::capture_facts(std::string_view mime, ByteView bytes) {
  CaptureFacts facts;
  facts.sensitive_marker = env_.clipboard.has_sensitive_marker();
  const auto now = env_.clock.monotonic();
  if (facts.sensitive_marker) {
    marked_.remember(mime, bytes, now);
  } else if (marked_.recalls(mime, bytes, now)) {
    log_line("clipboard: content marked secret when it was copied is offered again without the mark");
    facts.sensitive_marker = true;
  }
  if (env_.live) facts.sensitive_mode = env_.live->sensitive_mode.load();
  if (mime == format::kMimeText && env_.live) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto patterns = env_.live->ignore_patterns.lock();
    facts.ignored = capture_text_ignored(text, *patterns);
  }
  return facts;
}

void SyncLoop::capture_skip(std::uint32_t g, bool even) {
  capture_forget_fingerprint();
  capture_mark_processed(g);
  if (even) capture_file_selection();
}

bool SyncLoop::capture_commit(std::uint32_t g, bool even, const std::optional<crypto::Bytes32>& own_copy,
                              const CaptureRead& read, const CaptureDecision& decision) {
  const std::string& mime = read.mime;
  const Bytes& bytes = read.bytes;
  if (env_.clipboard.sequence() != g) {  // changed while read: the new content comes next pass
    if (even) capture_file_selection();
    return false;
  }
  if (auto fp = clip::clip_content_fingerprint(mime, bytes)) {
    fingerprint_cache_.generation = g == 0 ? std::nullopt : std::optional<std::uint32_t>(g);
    fingerprint_cache_.fingerprint = *fp;
    fingerprint_cache_.last_content_fingerprint = fp;
    // Without generations, the content the previous loop had captured is still the same content.
    if (g == 0 && carried_fingerprint_) {
      if (*carried_fingerprint_ == *fp) return false;
      carried_fingerprint_.reset();
    }
  }
  if (g != 0) {  // a new generation is new content, even when it repeats earlier content
    std::lock_guard l(start_.engine->lock);
    auto& engine = start_.engine->engine;
    // Only this pass's own copy keeps the memory that declines it; the user copying that text
    // later is the user's clip.
    const bool own_copy_text = own_copy && mime == format::kMimeText && *own_copy == crypto::core_sha256(bytes);
    if (!own_copy_text) {
      engine.last_applied = {};
      engine.last_committed = {};
    }
  }
  const auto t0 = env_.clock.monotonic();
  auto out = commit_clip(mime, bytes, now_ms(), decision.sensitive, decision.local_only, merge_);
  bool captured = false;
  if (out) {
    if (env_.clipboard.sequence() == g) {
      capture_mark_processed(g);
      fingerprint_cache_.last_content_fingerprint =
          fingerprint_cache_.generation ? std::optional(fingerprint_cache_.fingerprint) : std::nullopt;
    }
    capture_log_.clear();
    if (auto* c = std::get_if<kst::sync::CommittedClip>(&out.value())) {
      captured = true;
      last_captured_ = clip::clip_content_fingerprint(mime, bytes);
      watch_.last_change_ms = std::max(watch_.last_change_ms, now_ms());
      log_fmt("captured {} clip {} (local commit {} ms)", mime, c->name,
              std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock.monotonic() - t0).count());
    } else if (const auto& skip = std::get<kst::sync::ClipSkipReason>(out.value());
               skip.kind == kst::sync::ClipSkipKind::kTooLarge) {
      sync_report_error("clip skipped", too_large_text(skip));
    }
  } else {
    const std::string text = loop_error_text(out.error());
    capture_log_.note("error: capture: " + text, env_.clock.monotonic());
    status_set(kst::sync::sync_error_user_text("capture", text), ErrorKind::kInternal);
  }
  remembered_selection_.clear();
  start_.status->file_selection.lock()->clear();
  return captured;
}

void SyncLoop::capture_file_selection() {
  auto files = kst::sync::file_selection_drop_materialized(platform::clipboard_read_file_list(env_.clipboard),
                                                           env_.materialized_dir);
  if (files == remembered_selection_) return;
  remembered_selection_ = files;
  if (!files.empty()) {
    auto text = env_.clipboard.read_text();
    last_files_text_ = text && !text.value().empty()
                           ? clip::clip_content_fingerprint(
                                 format::kMimeText, ByteView(reinterpret_cast<const std::uint8_t*>(text.value().data()),
                                                             text.value().size()))
                           : std::nullopt;
  }
  *start_.status->file_selection.lock() = files;
  if (env_.history_shared) *env_.history_shared->clipboard_files.lock() = files;
  if (files.empty()) return;
  std::uint64_t max_clip_bytes = 0;
  {
    std::lock_guard l(start_.engine->lock);
    max_clip_bytes = start_.engine->engine.limits.max_clip_bytes;
  }
  // The same bands as the file prompt's: small selections go by themselves, larger ones wait until
  // the user approves them in the prompt, the rest are refused with the reason.
  const history::FileClipTotals t = history::file_clip_totals(files, max_clip_bytes);
  switch (t.band) {
    case history::FileBand::kUnsafeNames:
      return sync_report_error("file selection not synced", history::file_clip_unportable_names_message(t.unsafe));
    case history::FileBand::kTooLarge:
      // Not a sync failure: the Clipboard tab's band already tells the user, in their words, why
      // the selection stays here and what to do. The log keeps the figures.
      log_fmt(
          "file selection too large to sync automatically: {} bytes exceeds the {} byte cap; use File Send "
          "instead",
          t.total, t.hard_bytes);
      return;
    case history::FileBand::kApproval:
      log_fmt("file selection ({} bytes) needs approval to sync automatically", t.total);
      return;
    case history::FileBand::kAuto:
      break;
  }
  FileSelectionRequest request;
  for (const auto& f : files) {
    std::ifstream in(f.path, std::ios::binary);
    if (!in) continue;  // gone since it was copied: the rest still travel
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    request.files.push_back(
        SelectedFile{f.name, std::string(format::mime_type_for_file_name(f.name)), std::move(bytes)});
  }
  file_selection(request);
}

}  // namespace kst::desktop::sync
