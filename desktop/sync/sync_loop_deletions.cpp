// Deletions and pins: the history's clearing, single and batch deletions, and pins, on this device,
// the location and the mesh.
#include <algorithm>
#include <iterator>
#include <mutex>

#include "core/base/log.hpp"
#include "core/history/clip_markers.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/withheld_names.hpp"
#include "core/storage/sync_backend.hpp"
#include "core/sync/backend_prune.hpp"
#include "core/sync/clip_commit.hpp"
#include "core/sync/pin_marker.hpp"
#include "core/sync/sync_error_text.hpp"
#include "desktop/sync/sync_loop.hpp"
#include "desktop/sync/sync_loop_errors.hpp"

namespace kst::desktop::sync {

// Cuts the events into consecutive lists of at most kMeshMarkerListMax, keeping their order. Were
// the cap 3, seven events would give lists of 3, 3 and 1; no events give no lists. The events are
// moved out of the by-value argument, so a caller hands its vector over.
std::vector<std::vector<kst::mesh::MarkerEvent>> mesh_marker_lists(std::vector<kst::mesh::MarkerEvent> events) {
  std::vector<std::vector<kst::mesh::MarkerEvent>> lists;
  for (std::size_t i = 0; i < events.size(); i += kMeshMarkerListMax) {
    const auto first = events.begin() + static_cast<std::ptrdiff_t>(i);
    // The end is clipped to the size, or the last list would run past the vector: with seven
    // events and a cap of 3, the step at i = 6 ends at 7, not 9.
    const auto last = events.begin() + static_cast<std::ptrdiff_t>(std::min(events.size(), i + kMeshMarkerListMax));
    lists.emplace_back(std::make_move_iterator(first), std::make_move_iterator(last));
  }
  return lists;
}

// Names are split by whether they are withheld: a withheld one gets a local deletion marker here,
// any other a del marker that the peers also receive. A failed clear of the location is reported
// but does not stop the markers.
void SyncLoop::clear_remote_history() {
  std::vector<std::string> local_only;
  std::vector<std::string> shared;
  if (history_) {
    // The names are gathered before the history is cleared, since both sets of markers below are
    // built from them.
    for (auto& n : kst::history::history_clip_names(*history_))
      (history_file_->withheld.is_withheld(n) ? local_only : shared).push_back(std::move(n));
    kst::history::history_clear_all(*history_);
    for (const auto& n : local_only)
      kst::history::marker_events_record(*history_, n, kst::history::kMarkerLocalDel, now_ms());
    kst::history::marker_events_cap_kind(*history_);
  }
  Result<std::uint64_t> cleared = std::uint64_t{0};
  {
    std::lock_guard l(start_.engine->lock);
    cleared = kst::sync::sync_backend_clear_remote(start_.engine->engine);
  }
  if (cleared) {
    log_fmt("cleared {} remote clips", cleared.value());
  } else {
    sync_report_error("clear remote history", loop_error_text(cleared.error()));
  }
  if (history_) {
    std::vector<kst::mesh::MarkerEvent> events;
    // One timestamp serves the whole clear, so a marker in the history and its event on the mesh
    // carry the same time.
    const std::uint64_t ts = now_ms();
    // A name is published and counted only when marker_events_record accepts it.
    for (const auto& n : shared)
      if (kst::history::marker_events_record(*history_, n, kst::history::kMarkerDel, ts))
        events.push_back({n, std::string(kst::history::kMarkerDel), ts});
    // Counted before the move below, after which the vector's size can no longer be relied on.
    const std::size_t count = events.size();
    publish_deletions(std::move(events));
    log_fmt("recorded {} del marker(s) for the clear", count);
  }
  recent_->clear();
}

// Nothing here is published to the mesh or handed to location_write, and the markers are of the
// local kind. The names are read once at the start, because the tombstones and the markers both
// walk them before the history is cleared.
void SyncLoop::clear_this_device() {
  if (history_) {
    const auto names = kst::history::history_clip_names(*history_);
    std::size_t failed = 0;
    {
      std::lock_guard l(start_.engine->lock);
      // One clip per call, so that a failure counts for its own name and the rest still go
      // through.
      for (const auto& n : names)
        if (!kst::sync::sync_forget_clips(start_.engine->engine, {n}, false)) ++failed;
    }
    if (failed > 0) log_fmt("error: {} clip(s) could not be tombstoned locally", failed);
    for (const auto& n : names)
      kst::history::marker_events_record(*history_, n, kst::history::kMarkerLocalDel, now_ms());
    kst::history::marker_events_cap_kind(*history_);
    kst::history::marker_events_deleted_names(*history_);
    kst::history::history_clear_all(*history_);
  }
  recent_->clear();
  log_line("cleared this device's clip history");
}

// Each name takes one of two roads. A this-device batch, or a withheld name in any batch, is
// forgotten locally; the others get a deletion marker at the location and an event for the peers.
// Of three names deleted everywhere with one withheld, two are published.
void SyncLoop::delete_batch(DeleteBatchRequest& r) {
  const std::uint64_t n = r.names.size();
  std::uint64_t deleted = 0;
  std::uint64_t failed = 0;
  std::optional<std::string> last_error;
  std::vector<std::string> handled;
  std::vector<kst::mesh::MarkerEvent> events;  // the deletions the peers learn of
  for (std::uint64_t k = 1; k <= n; ++k) {
    const std::string& name = r.names[k - 1];
    if (!r.everywhere || history_file_->withheld.is_withheld(name)) {
      Status st;
      {
        std::lock_guard l(start_.engine->lock);
        st = kst::sync::sync_forget_clips(start_.engine->engine, {name}, false);
      }
      if (!st) {
        // In an everywhere batch this failure is only logged, so the failed count there covers the
        // location's road alone.
        if (r.everywhere)
          log_line("error: 1 clip could not be tombstoned locally");
        else
          ++failed;
      }
      if (history_) {
        kst::history::history_delete_clip(*history_, name);
        kst::history::marker_events_record(*history_, name, kst::history::kMarkerLocalDel, now_ms());
        kst::history::marker_events_cap_kind(*history_);
      }
      ++deleted;
    } else {
      // The location's half without the lock, here: the batch counts what failed.
      std::shared_ptr<storage::SyncBackend> backend;
      crypto::VaultKeyring keys;
      {
        // The backend pointer and the keys are copied under the lock, so the marker's write can
        // run without it, and the shared pointer keeps the backend alive meanwhile.
        std::lock_guard l(start_.engine->lock);
        backend = start_.engine->engine.backend;
        keys = start_.engine->engine.keys;
      }
      // The location comes first and the engine's own state follows only if that write succeeded,
      // so a clip counts as deleted only when both steps did.
      Status st = kst::sync::sync_delete_marker_write(*backend, keys, name);
      if (st) {
        std::lock_guard l(start_.engine->lock);
        st = kst::sync::sync_delete_marker_apply(start_.engine->engine, name);
      }
      if (st) {
        ++deleted;
      } else {
        ++failed;
        last_error = loop_error_text(st.error());
      }
      // The history's row goes and the peers' event is queued whichever way the location's half
      // went.
      if (history_) {
        kst::history::history_delete_clip(*history_, name);
        const std::uint64_t ts = now_ms();
        if (kst::history::marker_events_record(*history_, name, kst::history::kMarkerDel, ts))
          events.push_back({name, std::string(kst::history::kMarkerDel), ts});
      }
    }
    // Failed names are included, so the recent list drops the whole batch in one call after the
    // loop.
    handled.push_back(name);
    // Progress goes out at multiples of kBatchProgressEvery: were it 10, a batch of 25 would
    // report at 10 and 20, then send its closing message with the flag true.
    if (k % kBatchProgressEvery == 0 && r.reply) r.reply(BatchDeleteMessage{false, k, n});
  }
  recent_->remove(handled);
  publish_deletions(std::move(events));
  if (r.everywhere) {
    log_fmt("deleted {} clip(s) in one batch, {} failed", deleted, failed);
    // Only the latest error is kept, so one status stands for the batch however many clips failed.
    if (last_error) {
      log_fmt("error: {}: {}", "delete clip", *last_error);
      status_set(kst::sync::sync_error_user_text("delete clip", *last_error), ErrorKind::kInternal);
    }
    if (r.reply) r.reply(BatchDeleteMessage{true, deleted, failed});
  } else {
    log_fmt("deleted {} clip(s) on this device only", n);
    if (failed > 0) log_fmt("error: {} clip(s) could not be tombstoned locally", failed);
    if (r.reply) r.reply(BatchDeleteMessage{true, n, 0});
  }
}

// The pin is applied here first, then marked at the location unless the clip is withheld.
// sync_pins_ gates only what follows it: the marker in the history and the one for the peers.
void SyncLoop::set_pinned(SetPinnedRequest& r) {
  pin_apply_local(r.name, r.pinned);
  log_fmt("clip pinned = {}", r.pinned);
  if (!history_file_->withheld.is_withheld(r.name)) pin_marker(r.name, r.pinned);
  if (!sync_pins_) return;
  const std::uint64_t ts = now_ms();
  if (history_) kst::history::marker_events_record(*history_, r.name, kst::history::pin_marker_kind(r.pinned), ts);
  if (start_.lan && !history_file_->withheld.is_withheld(r.name))
    start_.lan->publish_marker({r.name, std::string(kst::history::pin_marker_kind(r.pinned)), ts});
}

// Unlike the batch, this applies the deletion to the engine first and hands the location's write
// to location_write, which reports its own failure. Neither failure stops the history, the peers
// or the recent list from following.
void SyncLoop::delete_clip_everywhere(const std::string& name) {
  // A clip that never left this device, or one already deleted, has nothing to tell the others.
  if (history_file_->withheld.is_withheld(name)) return delete_clip_this_device(name);
  crypto::VaultKeyring keys;
  Status st;
  {
    std::lock_guard l(start_.engine->lock);
    st = kst::sync::sync_delete_marker_apply(start_.engine->engine, name);
    keys = start_.engine->engine.keys;
  }
  if (st)
    log_line("deleted clip");
  else
    sync_report_error("delete clip", loop_error_text(st.error()));
  // The job may run after this method has returned, so it owns its copies of the keys and the
  // name.
  location_write("delete clip", [keys = std::move(keys), name](storage::SyncBackend& b) {
    return kst::sync::sync_delete_marker_write(b, keys, name);
  });
  const std::uint64_t ts = now_ms();
  if (history_) {
    kst::history::history_delete_clip(*history_, name);
    kst::history::marker_events_record(*history_, name, kst::history::kMarkerDel, ts);
  }
  // The peers' histories follow now; those away are owed it in the mesh's ledger.
  if (start_.lan) start_.lan->publish_marker({name, std::string(kst::history::kMarkerDel), ts});
  recent_->remove({name});
}

// One sync request follows all the lists, and none is made without a mesh or without events.
void SyncLoop::publish_deletions(std::vector<kst::mesh::MarkerEvent> events) {
  if (!start_.lan || events.empty()) return;
  // Recorded by the mesh and owed to the peers away; the sync after them carries them to the
  // peers present (the sweep's marker pages and owed deletions), not one push per clip.
  for (auto& list : mesh_marker_lists(std::move(events))) start_.lan->publish_markers(std::move(list));
  start_.lan->request_sync();
}

// Also the road delete_clip_everywhere takes for a withheld name, so it must tell neither the
// location nor the peers. A failed tombstone is logged, and the history and recent list drop the
// clip anyway.
void SyncLoop::delete_clip_this_device(const std::string& name) {
  Status st;
  {
    std::lock_guard l(start_.engine->lock);
    st = kst::sync::sync_forget_clips(start_.engine->engine, {name}, false);
  }
  if (!st) log_line("error: 1 clip could not be tombstoned locally");
  if (history_) {
    kst::history::history_delete_clip(*history_, name);
    kst::history::marker_events_record(*history_, name, kst::history::kMarkerLocalDel, now_ms());
    kst::history::marker_events_cap_kind(*history_);
  }
  recent_->remove({name});
}

// Sets the pin in the store, the history and the recent list, and records or publishes no marker.
// lan_markers relies on that when it applies a peer's pin, which would otherwise be sent out
// again.
void SyncLoop::pin_apply_local(const std::string& name, bool pinned) {
  {
    std::lock_guard l(start_.engine->lock);
    auto& engine = start_.engine->engine;
    // A clip the store does not hold is passed over, while the history and the recent list still
    // take the pin.
    if (engine.clip_store && store::clip_store_find(*engine.clip_store, name))
      (void)store::clip_store_set_pinned(*engine.clip_store, name, pinned);
  }
  if (history_) kst::history::history_set_pinned(*history_, name, pinned);
  recent_->set_pinned(name, pinned);
}

// An empty change ends the work with nothing to write. A failed store half is logged, and the
// location's marker is written all the same.
void SyncLoop::pin_marker(const std::string& name, bool pinned) {
  std::optional<kst::sync::PinMarkerChange> change;
  {
    std::lock_guard l(start_.engine->lock);
    change = kst::sync::sync_backend_pin_marker(start_.engine->engine, name, pinned);
  }
  if (!change) return;
  if (!change->store) log_line("error: sync pin failed");
  // Called after the lock's scope has closed, because location_write takes the engine lock itself
  // when there is no fetcher.
  location_write("sync pin", std::move(change->marker));
}

}  // namespace kst::desktop::sync
