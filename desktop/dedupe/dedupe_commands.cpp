/*
 * Carries out the duplicate finder's commands against the history database and the sync loop. A
 * scan takes a reference to the engine, reads the visible rows page by page and hands them to
 * dedupe_scan_history, reporting progress through the throttle. A removal is checked against the
 * database, sent to the loop as one batch, and then followed over a channel until the final
 * message or the deadline. Both open their own database handle and work through the DedupeRuntime
 * passed in, which the command entries hold by reference.
 */
#include "desktop/dedupe/dedupe_commands.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/history/history_commands.hpp"

namespace kst::desktop::dedupe {

using commands::command_error;
using commands::command_error_from_message;
using commands::command_error_internal;
using commands::command_error_with_kind;

namespace {

constexpr std::string_view kDedupeWindowLabel = "dedupe";

struct DedupeScanArgs {
  std::uint8_t threshold = 0;
};
json::RecordSpec kst_record(const DedupeScanArgs*) {
  return json::record("DedupeScanArgs", json::field("threshold", &DedupeScanArgs::threshold));
}
struct DedupeDeleteArgs {
  std::vector<std::string> keys;
  bool everywhere = false;
};
json::RecordSpec kst_record(const DedupeDeleteArgs*) {
  return json::record("DedupeDeleteArgs", json::field("keys", &DedupeDeleteArgs::keys),
                      json::field("everywhere", &DedupeDeleteArgs::everywhere));
}

// Maps clip names to the ids of the recent list. A poisoned lock gives an empty map instead of
// failing the scan, entries without a name are skipped, and when a name occurs twice the later
// entry's id wins.
std::unordered_map<std::string, std::uint64_t> recent_clip_id_map(history::HistoryShared& shared) {
  std::unordered_map<std::string, std::uint64_t> ids;
  auto q = shared.recent.lock();
  if (q.was_poisoned()) return ids;
  for (const auto& e : *q)
    if (!e.name.empty()) ids[e.name] = e.id;
  return ids;
}

}  // namespace

void DedupeProgressThrottle::operator()(std::uint64_t scanned, std::uint64_t total) {
  const auto now = clock_.monotonic();
  // The interval runs from the last event sent, not from the last call. Calls at 0, 150, 210 and
  // 390 ms send at 0 and 210: 390 is only 180 ms after the last one. Skipped counts are dropped,
  // not queued.
  if (last_ && now - *last_ < kDedupeProgressEvery) return;
  last_ = now;
  events_.emit("dedupe-progress", json::record_encode(DedupeScanProgress{scanned, total}));
}

commands::CmdResult<DedupeReport> dedupe_scan_blocking(DedupeRuntime& rt, std::uint8_t threshold) {
  log_fmt("dedupe: scan started at {}%", threshold);
  std::shared_ptr<history::ClipOpener> engine;
  {
    // The lock is held just long enough to copy the shared_ptr. The copy keeps the engine alive
    // through a long scan without blocking others that need the slot.
    auto slot = rt.history.engine.lock();
    if (slot.was_poisoned()) return command_error_internal("dedupe_scan", "Sync engine is busy.");
    engine = *slot;
  }
  if (!engine) return command_error_from_message("Sync is not running.");
  if (!rt.history.history_db) return command_error_from_message("No history database.");
  auto store = kst::history::open_history_db(*rt.history.history_db, rt.history.shared.history_file);
  if (!store) return command_error("dedupe_scan", store.error());

  std::vector<kst::history::ClipRow> rows;
  std::optional<kst::history::PageCursor> cursor;
  for (;;) {
    auto page = kst::history::history_list_page(store.value(), cursor, kDedupePageRows,
                                                kst::history::ClipAudience::kThisDevice);
    for (auto& r : page) rows.push_back(std::move(r));
    // A short page marks the end. With 1200 rows the pages hold 500, 500 and 200; with exactly
    // 1000 a third, empty page ends the loop. Moving the rows out leaves page.size() unchanged,
    // and a full page guarantees that rows.back() exists below.
    if (page.size() < kDedupePageRows) break;
    // The position is the last row's ts together with its name, as ts alone could not tell apart
    // rows that share one.
    cursor = kst::history::PageCursor{rows.back().ts, rows.back().name};
  }
  const auto ids = recent_clip_id_map(rt.history.shared);
  DedupeProgressThrottle progress(rt.events, rt.history.clock);
  DedupeReport report = dedupe_scan_history(
      rows, store.value(), *engine, ids, threshold,
      [&progress](std::uint64_t done, std::uint64_t total) { progress(done, total); }, rt.history.clock);
  log_fmt(
      "dedupe: scanned {} of {} rows, {} files skipped, {} identical group(s), {} similar group(s) at {}%, truncated "
      "{} in {} ms (load {} ms, decrypt {} ms, hash {} ms)",
      report.scanned, rows.size(), report.skipped_files, report.identical.size() + report.identical_more,
      report.similar.size() + report.similar_more, threshold, report.truncated, report.took_ms, report.load_ms,
      report.decode_ms, report.hash_ms);
  return report;
}

commands::CmdResult<DedupeDeleteResult> dedupe_delete_blocking(DedupeRuntime& rt, const std::vector<std::string>& keys,
                                                               bool everywhere) {
  // An empty selection succeeds with 0 and 0 before the database or the loop is needed, so it
  // works even while sync is stopped.
  if (keys.empty()) return DedupeDeleteResult{};
  if (!rt.history.history_db) return command_error_from_message("No history database.");
  auto store = kst::history::open_history_db(*rt.history.history_db, rt.history.shared.history_file);
  if (!store) return command_error("dedupe_delete", store.error());
  // Looks each clip up in the database at removal time instead of relying on the scan's report, so
  // a clip pinned or gone since then is seen in its present state.
  auto presence = [&](std::string_view name) {
    auto row = kst::history::history_visible_clip(store.value(), name, kst::history::ClipAudience::kThisDevice);
    if (!row) return history::ClipPresence::kAbsent;
    return row->pinned ? history::ClipPresence::kPinned : history::ClipPresence::kUnpinned;
  };
  // A refusal turns down the whole batch, before any cache is touched or anything is sent to the
  // loop.
  if (auto refused = history::clip_removal_check(keys, presence))
    return command_error_with_kind("dedupe_delete", ErrorKind::kValidation, *refused);
  log_fmt("dedupe: removing {} clip(s)", keys.size());
  rt.history.shared.search_cache.forget(keys);  // removed clips leave the search cache too
  // forget_texts may be empty, and calling an empty std::function throws, hence the test.
  if (rt.forget_texts) rt.forget_texts(keys);

  auto [sender, receiver] = history::loop_channel<history::BatchDeleteMessage>();
  const auto timed_out = [&] {
    return command_error_internal(
        "dedupe_delete", fmt::format("Removing {} clip(s) is taking longer than expected. They may still be going; "
                                     "scan again in a moment to see what is left.",
                                     keys.size()));
  };
  switch (
      history::history_loop_send(rt.history.loop, history::DeleteBatchRequest{keys, everywhere, std::move(sender)})) {
    case history::LoopSend::kSent:
    case history::LoopSend::kLoopGone:  // the channel is closed: answered below at once
      break;
    case history::LoopSend::kBusy:
      return command_error_internal("dedupe_delete", "Sync engine is busy.");
    case history::LoopSend::kNoLoop:
      // As the scan says it: nothing will ever answer, so waiting would only mislead.
      return command_error_from_message("Sync is not running.");
  }
  // One deadline covers the whole batch and progress does not extend it: after a message at 590 s,
  // 10 s of the 600 remain.
  const auto deadline = rt.history.clock.monotonic() + kDedupeDeleteWait;
  for (;;) {
    auto [status, msg] = receiver.receive_until(rt.history.clock, deadline);
    // A closed channel and a passed deadline end here alike, with the same message; neither tells
    // how many clips were removed, which is why the text advises another scan.
    if (status != history::LoopReceive::kMessage) return timed_out();
    if (!msg->final) {
      rt.events.emit("dedupe-remove-progress", json::record_encode(DedupeDeleteProgress{msg->done, msg->total}));
      continue;
    }
    // Counts the finished batch as one change, however many clips it held.
    rt.history.shared.history_change_count.fetch_add(1);
    return DedupeDeleteResult{msg->done, msg->total};
  }
}

// The first string repeats kDedupeWindowLabel, by which the open command looks for an existing
// window; change the two together, or that lookup misses the window.
history::HistoryWindowSpec dedupe_window_spec() {
  return {"dedupe", "dedupe.html", "Find duplicates", 760, 640, 480, 420};
}

// An existing window is restored, shown and focused, with the results of those calls ignored. A
// failed build is only logged, since nothing is returned to the caller.
void open_dedupe_window_blocking(DedupeRuntime& rt) {
  if (rt.windows.exists(kDedupeWindowLabel)) {
    (void)rt.windows.unminimize(kDedupeWindowLabel);
    (void)rt.windows.show(kDedupeWindowLabel);
    (void)rt.windows.focus(kDedupeWindowLabel);
    return;
  }
  log_line("dedupe window: opening");
  Status built = rt.windows.build(dedupe_window_spec());
  if (!built) {
    log_line("error: open dedupe window: " + built.error().message());
    return;
  }
  log_line("dedupe window: opened");
}

// The handlers capture rt by reference, so the runtime has to outlive the returned entries and any
// command still running.
std::vector<commands::CommandEntry> dedupe_command_entries(DedupeRuntime& rt) {
  using commands::command_entry;
  using commands::CommandNoArgs;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs>("open_dedupe_window", kAsync, [&rt](const CommandNoArgs&) {
    open_dedupe_window_blocking(rt);
    return commands::cmd_ok();
  }));
  t.push_back(command_entry<DedupeScanArgs>(
      "dedupe_scan", kAsync, [&rt](const DedupeScanArgs& a) { return dedupe_scan_blocking(rt, a.threshold); }));
  t.push_back(command_entry<DedupeDeleteArgs>("dedupe_delete", kAsync, [&rt](const DedupeDeleteArgs& a) {
    return dedupe_delete_blocking(rt, a.keys, a.everywhere);
  }));
  return t;
}

}  // namespace kst::desktop::dedupe
