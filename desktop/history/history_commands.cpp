/*
 * Answers the main window's history commands: listing, searching, previewing, copying, deleting
 * and pinning clips. Reads take short locks on the recent list or the engine slot, copy what they
 * need and do the slow database and decryption work after letting go. Deletes, pins and clipboard
 * writes are not done here but sent as requests to the history loop; only activate_clipboard waits
 * for a reply. A copy runs through history_load_clip and then activate_clipboard, while a preview
 * shares just the loading step.
 */
#include "desktop/history/history_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/clip/png_thumbnail.hpp"
#include "core/format/clip_payload.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/history_db.hpp"
#include "core/sync/search_text.hpp"
#include "desktop/history/history_search.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_commands.hpp"

namespace kst::desktop::history {

using commands::cmd_ok;
using commands::command_error;
using commands::command_error_from_message;
using commands::command_error_internal;

namespace {

constexpr std::string_view kNoSuchItem = "No such history item.";
constexpr std::string_view kNoHistoryDb = "No history database.";
// Used both for a poisoned engine slot and for a loop that reports itself busy.
constexpr std::string_view kEngineBusyText = "Sync engine is busy.";
constexpr std::string_view kNotRunningText = "Sync is not running.";

}  // namespace

// Pinned clips come first and do not count against the limit; the newest-listed order is otherwise
// kept within each group. With a limit of 2 and the list A, B (pinned), C, D the answer is B, A,
// C.
CmdResult<std::vector<HistoryEntry>> get_history(HistoryRuntime& rt) {
  // The limit is part of the cache key below, so changing the setting rebuilds the answer even
  // when the list stands still.
  const std::size_t limit = rt.settings.snapshot()->display_limit;
  auto q = rt.shared.recent.lock();
  if (q.was_poisoned()) return std::vector<HistoryEntry>{};
  // The whole list is walked for its pins: a long history pays that only when it changed.
  return rt.shared.history_answer.get({q->revision(), limit}, [&] {
    std::vector<HistoryEntry> out;
    for (const auto& e : *q)
      if (e.pinned) out.push_back(e);
    std::size_t unpinned = 0;
    for (const auto& e : *q) {
      if (e.pinned) continue;
      // Compares before counting: with a limit of 2 the third unpinned entry ends the walk, and a
      // limit of 0 ends it at the first.
      if (unpinned++ == limit) break;
      out.push_back(e);
    }
    // The kept answer holds no texts: a deleted clip's text goes with the list's entry.
    for (auto& e : out) e.search_text = {};
    return out;
  });
}

CmdResult<std::vector<HistoryEntry>> search_history(HistoryRuntime& rt, std::string_view query, std::uint64_t limit,
                                                    std::uint64_t offset) {
  // Tested before the engine and database, so a blank search answers with an empty list even while
  // sync is not running.
  if (kst::sync::search_needle(query).empty()) return std::vector<HistoryEntry>{};
  std::shared_ptr<ClipOpener> engine;
  {
    auto slot = rt.engine.lock();
    if (slot.was_poisoned()) return command_error_internal("search_history", kEngineBusyText);
    // The shared pointer keeps the engine alive for the whole search, though the slot's lock is
    // released here and the slot may be given another engine.
    engine = *slot;
  }
  if (!engine) return command_error_from_message(kNotRunningText);
  if (!rt.history_db) return command_error_from_message(kNoHistoryDb);
  auto store = kst::history::open_history_db(*rt.history_db, rt.shared.history_file);
  if (!store) return command_error("search_history", store.error());
  std::vector<HistoryEntry> recent;
  {
    auto q = rt.shared.recent.lock();
    // A poisoned list leaves the copies empty, and the search goes on with the database alone.
    if (!q.was_poisoned()) recent = history_search_copies(*q);
  }
  // The engine's lock is held only to copy the keys, so capture goes on while the search decrypts.
  auto keys = engine->snapshot();
  if (!keys) return command_error_internal("search_history", kEngineBusyText);
  // Falls back to the engine itself when the snapshot is empty. The reference points into keys or
  // engine, so both must live until the search is done.
  ClipOpener& opener = keys.value() ? *keys.value() : *engine;
  const auto started = rt.clock.monotonic();
  auto result = history_search(
      store.value(), recent, [&opener](ByteView sealed) { return clip_envelope_text(opener, sealed); },
      rt.shared.search_cache, rt.shared.next_id, HistorySearchRequest{std::string(query), limit, offset});
  {
    // The list was unlocked during the search and may have changed, so its part of the result is
    // finished against the present list.
    auto q = rt.shared.recent.lock();
    if (!q.was_poisoned()) {
      history_search_complete(*q, result);
    } else {
      // The first result.listed items are the list's own rows. With 3 listed among 10 they are cut
      // off and 7 remain; listed must then drop to 0, or the loop below would skip three database
      // hits.
      result.items.erase(result.items.begin(), result.items.begin() + static_cast<std::ptrdiff_t>(result.listed));
      result.listed = 0;
    }
  }
  // The hits from history.db are found again by their ids, which the list does not know.
  for (std::size_t i = result.listed; i < result.items.size(); ++i) {
    const HistoryEntry& hit = result.items[i];
    // Without a name there is nothing to load or delete by, so such a hit is not remembered.
    if (!hit.name.empty()) rt.search_ids.add(hit.id, ClipRef{hit.name, hit.mime});
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(rt.clock.monotonic() - started).count();
  // Logs counts and time only; neither the query nor any clip text goes into the log.
  log_fmt("search: scanned {} decrypted {} matched {} returned {} truncated {} in {} ms (plaintext cache {} KB)",
          result.scanned, result.decrypted, result.matched, result.items.size(), result.truncated, took,
          rt.shared.search_cache.held() / 1024);
  // The move is written out because a member of a local is not moved from on return by itself;
  // without it the whole list would be copied.
  return std::move(result.items);
}

CmdStatus delete_history_item(HistoryRuntime& rt, std::uint64_t id) {
  auto ref = history_item_lookup(rt, id);
  // An entry that has no name gets the same answer as an unknown id, as the requests below
  // identify a clip by name.
  if (!ref || ref->name.empty()) return command_error_from_message(kNoSuchItem);
  if (rt.settings.snapshot()->delete_everywhere) {
    (void)history_loop_send(rt.loop, DeleteEverywhereRequest{ref->name});
  } else {
    (void)history_loop_send(rt.loop, DeleteLocalRequest{ref->name});
  }
  // Answers without waiting for the loop, so the clip may still be listed when the caller hears
  // ok.
  return cmd_ok();
}

CmdStatus set_clip_pinned(HistoryRuntime& rt, std::uint64_t id, bool pinned) {
  auto ref = history_item_lookup(rt, id);
  // The loop finds the clip by name, so the id is turned into one first. As with a delete, the ok
  // does not wait for the change.
  if (!ref || ref->name.empty()) return command_error_from_message(kNoSuchItem);
  (void)history_loop_send(rt.loop, PinChangeRequest{ref->name, pinned});
  return cmd_ok();
}

CmdResult<MediaUsage> media_usage(HistoryRuntime& rt) {
  const auto cfg = rt.settings.snapshot();
  MediaUsage u;
  // A configured budget below the floor is reported as the floor.
  u.budget_bytes = std::max(cfg->media_budget_bytes, settings::kMediaBudgetFloorBytes);
  u.max_age_days = cfg->media_max_age_days;
  if (!rt.history_db) return command_error_from_message(kNoHistoryDb);
  // A commit changes the size or time of the file or of its log (the loop's own also the change
  // count); until one does, the last sum stands.
  const std::pair key{rt.shared.history_change_count.load(), kst::history::history_file_stamp(*rt.history_db)};
  const auto used = rt.shared.media_used.get(key, [&]() -> std::optional<std::uint64_t> {
    auto store = kst::history::open_history_db(*rt.history_db, rt.shared.history_file);
    // The empty value marks a failed open, which keeps it apart from a history that really holds 0
    // bytes.
    if (!store) return std::nullopt;
    return kst::history::history_total_bytes(store.value());
  });
  if (!used) rt.shared.media_used.forget();  // a file that did not open is asked again next time
  // The caller sees a failed open as 0 bytes used, with the budget and age still filled in.
  u.used_bytes = used.value_or(0);
  return u;
}

// Nothing returned means the removal may go ahead. One bad name refuses the whole batch, and an
// empty batch passes.
std::optional<std::string> clip_removal_check(const std::vector<std::string>& names,
                                              const std::function<ClipPresence(std::string_view)>& lookup) {
  if (names.empty()) return std::nullopt;
  // Runs before any lookup, so lookup is only ever given names that have the form of a clip name.
  const auto not_clips =
      std::count_if(names.begin(), names.end(), [](const std::string& n) { return !format::is_clip_file_name(n); });
  if (not_clips > 0) return fmt::format("{} of these are not clip names. Scan again and retry.", not_clips);
  // Counts over the whole batch before answering: with 2 of 5 names gone the message says 2. A
  // name given twice is counted twice.
  std::size_t absent = 0;
  for (const auto& n : names)
    if (lookup(n) == ClipPresence::kAbsent) ++absent;
  if (absent > 0) return fmt::format("{} of these clips are no longer in your history. Scan again and retry.", absent);
  // A separate pass, so missing clips are reported ahead of pinned ones; lookup may thus be called
  // twice for a name.
  for (const auto& n : names)
    if (lookup(n) == ClipPresence::kPinned) return std::string("Pinned clips are never removed. Unpin them first.");
  return std::nullopt;
}

Result<Bytes> history_load_clip(HistoryRuntime& rt, std::string_view name) {
  if (name.empty()) return Error("This clip's contents are no longer available on this device.");
  std::shared_ptr<ClipOpener> engine;
  {
    auto slot = rt.engine.lock();
    if (slot.was_poisoned()) return Error(std::string(kEngineBusyText));
    engine = *slot;
  }
  if (!engine) return Error(std::string(kNotRunningText));
  if (!rt.history_db) return Error(std::string(kNoHistoryDb));
  auto store = kst::history::open_history_db(*rt.history_db, rt.shared.history_file);
  if (!store) return Error(store.error().message());
  auto raw = kst::history::history_clip_raw(store.value(), name);
  if (!raw) return Error(raw.error().message());
  // Two outcomes are kept apart: the read itself failed, handled above, or it worked and found no
  // clip of this name.
  if (!raw.value()) return Error(fmt::format("Clip {} is no longer available on this device.", name));
  auto opened = engine->open_clip(*raw.value());
  if (!opened) return Error(commands::error_display_text(opened.error()));
  return std::move(opened.value().payload);
}

CmdStatus activate_clipboard(HistoryRuntime& rt, std::string_view mime, Bytes payload) {
  // The sender travels inside the request and the receiver stays here, so the reply can only
  // answer this call.
  auto [sender, receiver] = loop_channel<ActivationReply>();
  // The request carries its own deadline, so the loop can tell when it has waited too long to be
  // of use.
  const auto deadline = rt.clock.monotonic() + kActivateClipboardWait;
  switch (history_loop_send(
      rt.loop, ActivateClipboardRequest{std::move(sender), std::string(mime), std::move(payload), deadline})) {
    case LoopSend::kSent:
      break;
    case LoopSend::kBusy:
      return command_error_from_message(kEngineBusyText);
    case LoopSend::kNoLoop:
      return command_error_from_message(kNotRunningText);
    case LoopSend::kLoopGone:
      return command_error_from_message("The sync engine stopped before activating the clipboard.");
  }
  // The wait starts after the send, so it lasts at least until the request's deadline.
  auto [status, reply] = receiver.receive_until(rt.clock, rt.clock.monotonic() + kActivateClipboardWait);
  // A reply is not yet a success: it may carry the loop's error text, which is passed on as the
  // answer.
  if (status == LoopReceive::kMessage) {
    if (reply->error) return command_error_from_message(*reply->error);
    return cmd_ok();
  }
  // No reply came. With the loop ready this is reported as a clipboard time-out; before that, the
  // history is still loading and the caller is told that trying again can work.
  if (rt.shared.loop_ready.load()) {
    return command_error_internal("activate_clipboard", "Timed out waiting for the system clipboard.");
  }
  commands::CmdError e = commands::command_error_internal(
      "activate_clipboard", "Kestralon is still loading your clip history. Try again in a moment.");
  e.detail.clear();
  e.retryable = true;
  return e;
}

CmdResult<HistoryPreview> preview_history_item(HistoryRuntime& rt, std::uint64_t id) {
  std::optional<ClipRef> ref;
  {
    auto q = rt.shared.recent.lock();
    if (!q.was_poisoned())
      if (const auto* e = q->find_id(id)) ref = ClipRef{e->name, e->mime};
  }
  // Only the name and type were copied under the lock, so loading and decrypting do not hold up
  // the list. A poisoned list ends here as well.
  if (!ref) return command_error_from_message(kNoSuchItem);
  // A preview shows plain text or a PNG, the two kinds this program reads itself.
  const auto kind = format::clip_content_kind(ref->mime);
  // Decided by type before anything is loaded, so a clip of another kind is never read or
  // decrypted for a preview.
  if (kind != format::ClipContentKind::kText && kind != format::ClipContentKind::kPng) return history_preview_other();
  auto payload = history_load_clip(rt, ref->name);
  if (!payload) return command_error_from_message(payload.error().message());
  if (kind == format::ClipContentKind::kText) {
    // Text clips may hold invalid bytes; they are replaced before the cut, which then works on
    // well-formed UTF-8.
    const std::string text =
        utf8::lossy(std::string_view(reinterpret_cast<const char*>(payload.value().data()), payload.value().size()));
    return history_preview_text(std::string(utf8::cut(text, kPreviewTextChars)));
  }
  auto thumb = clip::preview_thumbnail(payload.value(), kPreviewThumbSide);
  if (!thumb) {
    return command_error_internal("clip_preview",
                                  fmt::format("Could not render this image: {}", thumb.error().message()));
  }
  return history_preview_image(base64_encode(thumb.value()));
}

CmdStatus copy_history_item(HistoryRuntime& rt, std::uint64_t id) {
  auto ref = history_item_lookup(rt, id);
  // A found entry with an empty name passes this test and is refused by history_load_clip, whose
  // message says the contents are gone.
  if (!ref) return command_error_from_message(kNoSuchItem);
  auto payload = history_load_clip(rt, ref->name);
  if (!payload) return command_error_from_message(payload.error().message());
  return activate_clipboard(rt, ref->mime, std::move(payload.value()));
}

void history_mark_saved(HistoryRuntime& rt, std::uint64_t id, const std::filesystem::path& path) {
  const std::string text = utf8::lossy(path.string());
  std::string name;
  {
    auto q = rt.shared.recent.lock();
    if (q.was_poisoned()) return;
    auto saved = q->set_saved_path(id, text);
    // An id the list does not hold ends the call: no change is counted and the database is left
    // alone.
    if (!saved) return;
    name = std::move(*saved);
  }
  // The list's rows show where a clip was saved: its watchers hear of it as of any other change.
  rt.shared.history_change_count.fetch_add(1);
  // The list is already updated and its lock released. A nameless entry keeps its path in the list
  // only, since the database row is found by name.
  if (name.empty() || !rt.history_db) return;
  auto store = kst::history::open_history_db(*rt.history_db, rt.shared.history_file);
  // A failed open is not reported: the path then stands in the list but not in the database.
  if (!store) return;
  kst::history::history_set_saved_path(store.value(), name, text);
}

}  // namespace kst::desktop::history
