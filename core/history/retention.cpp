/*
 * Enforces the history limits in one pass. Captures still waiting for a row are stored or expired
 * first. Then an in-memory index of row facts, rebuilt only when it missed a change, chooses names
 * by age, count and media size, and the chosen rows are deleted. A sensitive clip needs a
 * confirmed deletion marker before its row goes; without one it is only withheld and reported as
 * removed. The log is wiped last, after the transaction has ended.
 */
#include "core/history/retention.hpp"

#include <limits>
#include <set>

#include "core/base/log.hpp"
#include "core/format/clip_payload.hpp"
#include "core/history/clip_markers.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/history_connection.hpp"

namespace kst::history {

namespace {

// current − limit, or 0 when the limit is larger; a clip is older when its ts is below it.
std::int64_t retention_cutoff(std::uint64_t current_ms, std::uint64_t limit_ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The comparison comes first because unsigned subtraction would wrap: 400 minus 1000 gives 0
  // here, while 1000 minus 400 gives 600.
  const std::uint64_t c = current_ms < limit_ms ? 0 : current_ms - limit_ms;
  // Clamped before the cast, since a value beyond the signed range would turn negative and match
  // no ordinary clip.
  return static_cast<std::int64_t>(c > kMax ? kMax : c);
}

std::uint64_t retention_age_limit(const HistoryLimits& l, bool sensitive, bool text) {
  // A sensitive limit of 0 falls back to the limit for the content type; a result of 0 means no
  // age limit at all.
  if (sensitive && l.sensitive_ttl_ms != 0) return l.sensitive_ttl_ms;
  return text ? l.text_max_age_ms : l.media_max_age_ms;
}

// Phase 0: the captures whose insert failed, stored now or, once past their limit, dropped.
std::vector<std::string> retention_retry_pending(HistoryStore& store, const HistoryLimits& l) {
  std::vector<PendingClip> queued;
  {
    // The queue is swapped out under its lock, so the inserts below run without holding it.
    auto pending = store.pending->lock();
    queued.swap(*pending);
  }
  std::vector<std::string> expired;
  for (auto& clip : queued) {
    if (marker_events_has_localdel(store, clip.name)) continue;
    const auto mime = history_clip_header(clip.raw);
    // A header that does not parse counts as media, so the media age limit applies.
    const bool text = mime && format::clip_content_is_text(format::clip_content_kind(*mime));
    const std::uint64_t limit = retention_age_limit(l, clip.sensitive || clip.local_only, text);
    if (limit != 0 && clip.ts < retention_cutoff(l.current_ms, limit)) {
      // This clip has no row to delete, so its name goes straight into the withheld set.
      store.file->withheld.add_deleted(clip.name);
      expired.push_back(std::move(clip.name));
      continue;
    }
    history_insert_clip(store, clip.name, clip.ts, clip.raw, clip.sensitive, clip.local_only);
  }
  if (!expired.empty()) {
    log_fmt("error: {} sensitive clip(s) expired without a history row (database writes failing)", expired.size());
  }
  return expired;
}

// Phase 1, done once and then kept: every row's facts, from the snapshot query.
bool retention_index_ready(HistoryStore& store) {
  if (history_index_follows(store)) return true;
  store.index.clear();
  store.index_valid = false;
  // Read before the query: if another store changes facts during the scan, the saved epoch is
  // already behind and the next check rebuilds the index.
  const std::uint64_t epoch = store.file->facts_epoch.load();
  auto st = store.db.prepare(
      "SELECT name, ts, LENGTH(raw), pinned, mime, sensitive, local_only\n"
      "             FROM clips ORDER BY ts DESC");
  if (!st.ok()) return false;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) {
      // A partial index would make the count and budget rules judge by incomplete totals, so it is
      // thrown away.
      store.index.clear();
      return false;
    }
    if (!*row) break;
    auto name = st->column_text(0);
    auto ts = st->column_int(1);
    auto size = st->column_int(2);
    auto pinned = st->column_int(3);
    auto mime = st->column_opt_text(4);
    auto sensitive = st->column_int(5);
    auto local_only = st->column_int(6);
    if (!name.ok() || !ts.ok() || !size.ok() || !pinned.ok() || !mime.ok() || !sensitive.ok() || !local_only.ok()) {
      continue;
    }
    // A row with no content type is filed as media, and a local-only row as sensitive, which
    // matches how queued captures are judged.
    store.index.put(*name, RowFacts{*ts, static_cast<std::uint64_t>(*size < 0 ? 0 : *size), *pinned != 0,
                                    *mime && format::clip_content_is_text(format::clip_content_kind(**mime)),
                                    *sensitive != 0 || *local_only != 0});
  }
  store.index_valid = true;
  store.index_changes = store.db.total_changes();
  store.index_epoch = epoch;
  return true;
}

// Phase 2: the names the three rules choose.
std::set<std::string> retention_choose(const RetentionIndex& index, const HistoryLimits& l) {
  std::set<std::string> chosen;
  // Each of the four classes has its own cutoff. A name picked by several rules appears once,
  // because the result is a set.
  for (const bool sensitive : {false, true}) {
    for (const bool text : {false, true}) {
      const std::uint64_t limit = retention_age_limit(l, sensitive, text);
      if (limit != 0) index.add_older(sensitive, text, retention_cutoff(l.current_ms, limit), chosen);
    }
  }
  if (l.history_limit != 0) index.add_over_count(l.history_limit, l.text_max_age_ms == 0, chosen);
  if (l.media_budget_bytes != 0) index.add_over_budget(l.media_budget_bytes, chosen);
  return chosen;
}

// Reads the marker back instead of relying on the write's result. A 'del' marker already present
// for the name is accepted too.
bool retention_localdel_confirmed(HistoryStore& store, const std::string& name) {
  auto v =
      store.db.query_int("SELECT 1 FROM marker_events WHERE name = ?1 AND kind IN ('del', ?2)", name, kMarkerLocalDel);
  return v.ok() && v->has_value();
}

bool retention_delete_row(HistoryStore& store, const std::string& name) {
  // Must be asked before the DELETE, which itself raises the connection's change count and would
  // make a current index look stale.
  const bool followed = history_index_follows(store);
  bool deleted = false;
  if (auto st = store.db.prepare("DELETE FROM clips WHERE name = ?1"); st.ok() && st->bind(1, name).ok()) {
    auto n = st->run();
    deleted = n.ok() && *n > 0;
  }
  if (deleted && followed) store.index.erase(name);
  // Comes after the erase, so the index is marked current only once it no longer holds the deleted
  // row.
  history_index_settle(store, followed, deleted);
  return deleted;
}

}  // namespace

LimitsOutcome history_enforce_limits(HistoryStore& store, const HistoryLimits& limits) {
  LimitsOutcome out;
  out.removed_sensitive = retention_retry_pending(store, limits);
  out.removed = out.removed_sensitive;

  std::set<std::string> chosen;
  std::set<std::string> sensitive_names;
  // If the index cannot be built, nothing is chosen and only the expired captures are reported.
  if (retention_index_ready(store)) {
    chosen = retention_choose(store.index, limits);
    // Sensitivity is noted now because each deletion below erases the name's facts from the index.
    for (const auto& name : chosen) {
      if (const RowFacts* f = store.index.find(name); f != nullptr && f->sensitive) sensitive_names.insert(name);
    }
  }

  // Phase 3, in one transaction when one can be had (each statement commits alone otherwise).
  std::set<std::string> unrecorded;
  std::vector<std::string> deleted_plain, deleted_sensitive;
  if (!chosen.empty()) {
    auto tx = sqlite::Transaction::begin(store.db);
    for (const auto& name : chosen) {
      const bool sensitive = sensitive_names.contains(name);
      if (sensitive) {
        (void)marker_events_record(store, name, kMarkerLocalDel, limits.current_ms);
        marker_events_cap_kind(store);
        const bool confirmed = retention_localdel_confirmed(store, name);
        store.file->withheld.add_deleted(name);
        if (!confirmed) {
          unrecorded.insert(name);
          // The row is kept, so a later pass can choose the clip again and retry its marker.
          continue;
        }
      }
      // A row that was already gone or could not be deleted is not reported as removed.
      if (!retention_delete_row(store, name)) continue;
      (sensitive ? deleted_sensitive : deleted_plain).push_back(name);
    }
    if (tx.ok() && !tx->commit().ok()) {
      // Rolled back: nothing was deleted and no marker kept. The sensitive clips stay hidden for
      // this run (already in the deleted names), like any whose marker could not be recorded.
      store.index_valid = false;
      deleted_plain.clear();
      // Moving these names to the unrecorded set keeps them in the outcome, while the plain clips,
      // whose rows are back, drop out of it.
      for (auto& name : deleted_sensitive) unrecorded.insert(std::move(name));
      deleted_sensitive.clear();
    }
  }
  for (const auto& name : chosen) {
    if (unrecorded.contains(name)) {
      out.removed_sensitive.push_back(name);
      out.removed.push_back(name);
    }
  }
  for (auto& name : deleted_sensitive) {
    out.removed_sensitive.push_back(name);
    out.removed.push_back(std::move(name));
  }
  for (auto& name : deleted_plain) out.removed.push_back(std::move(name));

  if (!unrecorded.empty()) {
    log_fmt(
        "error: {} expired sensitive clip(s) could not be recorded as deleted; expired for this session, retrying "
        "next prune",
        unrecorded.size());
  }
  if (!out.removed.empty()) {
    auto local = store.file->withheld.local_only().lock();
    for (const auto& name : out.removed) {
      // An unrecorded clip still has its row, so its local-only entry has to stay as well.
      if (unrecorded.contains(name)) continue;
      if (auto it = local->find(name); it != local->end()) local->erase(it);
    }
  }
  // Placed outside the transaction's scope because the wipe refuses to run while one is open.
  if (!out.removed.empty()) (void)history_wipe_log(store.db);
  return out;
}

}  // namespace kst::history
