// What the LAN mesh hands the loop: pushed clips, second copies, markers; and the second copies
// the loop asks of the peers.
#include <mutex>

#include "core/base/log.hpp"
#include "core/base/memory_give_back.hpp"
#include "core/history/clip_markers.hpp"
#include "core/history/clip_rows.hpp"
#include "core/json/enum_word.hpp"
#include "core/storage/sync_backend.hpp"
#include "core/sync/clip_commit.hpp"
#include "core/sync/clip_validate.hpp"
#include "desktop/sync/sync_loop.hpp"
#include "desktop/sync/sync_loop_errors.hpp"

namespace kst::desktop::sync {

void SyncLoop::lan_clip(LanClipReceivedRequest& r) {
  // After the clip's sealed bytes, its opened payload and what the clipboard write decoded.
  const GiveBackAtEnd give_back(r.sealed.size());
  const Bytes sealed = std::move(r.sealed);
  // A clip the store holds but the history lacks (a kill between the two) is taken again.
  const bool in_history = !history_ || kst::history::history_has_clip(*history_, r.name);
  Result<kst::sync::UnsettledClip> v = kst::sync::UnsettledClip{};
  {
    std::lock_guard l(start_.engine->lock);
    v = kst::sync::pushed_clip_validate(start_.engine->engine, r.name, sealed, in_history);
  }
  if (!v) {
    log_fmt("error: lan clip {} not saved: {}", r.name, loop_error_text(v.error()));
    return;
  }
  // The clipboard before the disk: the store's entry is written (a killed program loses nothing)
  // and the peer that pushed it keeps it until a catch-up says this store has it, so the store's
  // flush and the location's copy (a flushed file of its own) wait until the user has the clip.
  if (v->clip) received_road(*v->clip, true, "lan");
  if (v->settle) {
    Status st;
    {
      std::lock_guard l(start_.engine->lock);
      st = kst::sync::received_clip_settle(start_.engine->engine, r.name, sealed);
    }
    if (!st) log_fmt("error: lan clip {} not flushed: {}", r.name, loop_error_text(st.error()));
  }
  // After the clipboard has it: the usage count is a commit of its own database, flushed.
  if (v->clip) count_usage("lan", "in", sealed.size());
}

void SyncLoop::second_copy(SecondCopyFetchedRequest& r) {
  if (!r.sealed) {
    {
      std::lock_guard l(start_.engine->lock);
      kst::sync::second_copy_give_up(start_.engine->engine, r.name);
    }
    log_fmt("no peer had a second copy of {}", r.name);
    return;
  }
  Result<std::optional<kst::sync::ReceivedClip>> v = std::optional<kst::sync::ReceivedClip>{};
  {
    std::lock_guard l(start_.engine->lock);
    v = kst::sync::second_copy_validate(start_.engine->engine, r.name, *r.sealed);
  }
  if (!v) {
    log_fmt("second copy of {} also failed to decrypt", r.name);
    return;
  }
  if (!v.value()) return;
  log_fmt("sync: second copy of {} fetched from a peer", r.name);
  received_road(*v.value(), true, "second_copy");
}

void SyncLoop::lan_markers(LanMarkersRequest& r) {
  if (!history_) return;
  for (const auto& m : r.markers) {
    if (!kst::history::marker_events_record(*history_, m.name, m.kind, m.ts)) continue;
    // The record refused every word that names no kind, so this reads.
    const auto kind = json::enum_from_word<kst::history::MarkerKind>(m.kind);
    if (!kind) continue;
    if (*kind == kst::history::MarkerKind::kPin || *kind == kst::history::MarkerKind::kUnpin) {
      if (!sync_pins_) continue;
      pin_marker(m.name, *kind == kst::history::MarkerKind::kPin);
      pin_apply_local(m.name, *kind == kst::history::MarkerKind::kPin);
    } else if (*kind == kst::history::MarkerKind::kDel) {
      crypto::VaultKeyring keys;
      Status st;
      {
        std::lock_guard l(start_.engine->lock);
        st = kst::sync::sync_delete_marker_apply(start_.engine->engine, m.name);
        keys = start_.engine->engine.keys;
      }
      if (!st) log_fmt("error: apply lan marker delete {}: {}", m.name, loop_error_text(st.error()));
      location_write("apply lan marker delete", [keys = std::move(keys), name = m.name](storage::SyncBackend& b) {
        return kst::sync::sync_delete_marker_write(b, keys, name);
      });
      kst::history::history_delete_clip(*history_, m.name);
      recent_->remove({m.name});
    }
  }
}

void SyncLoop::second_copy_fetch(const std::vector<std::string>& names) {
  if (!start_.lan) return;
  for (std::size_t i = 0; i < names.size() && i < kSecondCopyFetchesMax; ++i) {
    std::weak_ptr<SyncRequestQueue> requests = start_.requests;
    start_.lan->fetch_clip_copy(names[i], [requests, name = names[i]](std::optional<Bytes> sealed) {
      // A loop that ended meanwhile never takes the answer.
      if (auto q = requests.lock()) (void)q->post_request(SecondCopyFetchedRequest{name, std::move(sealed)});
    });
  }
}

}  // namespace kst::desktop::sync
