// The polls of the location: on this thread or over the poll thread's fetch, their pace, and what
// an answer brings.
#include <fmt/format.h>

#include <mutex>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/history/clip_markers.hpp"
#include "core/history/clip_rows.hpp"
#include "core/storage/sync_backend.hpp"
#include "core/sync/sync_error_text.hpp"
#include "desktop/sync/sync_loop.hpp"
#include "desktop/sync/sync_loop_errors.hpp"

namespace kst::desktop::sync {

void SyncLoop::poll() {
  if (fetcher_) return poll_ask();
  const auto t0 = env_.clock.monotonic();
  Result<kst::sync::PollResult> polled = kst::sync::PollResult{};
  {
    std::lock_guard l(start_.engine->lock);
    polled = kst::sync::sync_backend_poll(start_.engine->engine, env_.clock);
  }
  poll_outcome(polled, t0);
}

void SyncLoop::poll_ask() {
  {
    std::lock_guard l(start_.engine->lock);
    if (start_.engine->engine.limits.paused) return;
  }
  // A fetch still under way answers this tick's poll as well.
  if (fetcher_->busy()) return;
  fetcher_->ask(PollFetchRequest{});
}

void SyncLoop::poll_pace(bool paused) {
  if (!poll_paced()) return;
  fetcher_->pace(paused ? std::chrono::milliseconds(0) : env_.poll_every);
  if (paused) start_.status->next_poll_at_ms.store(0);  // none comes until the resume
}

void SyncLoop::poll_fetched() {
  if (!fetcher_) return;
  std::optional<PollFetch> fetch = fetcher_->take();
  if (!fetch) return;
  if (poll_paced()) publish_pending();  // as before an asked poll
  const auto t0 = env_.clock.monotonic();
  if (fetch->unchanged) {
    bool revisits = false;
    {
      std::lock_guard l(start_.engine->lock);
      revisits = kst::sync::sync_poll_revisits(start_.engine->engine);
    }
    // The folder is as the last poll saw it: a poll over it would find nothing new.
    if (!revisits) {
      Result<kst::sync::PollResult> nothing = kst::sync::PollResult{};
      poll_outcome(nothing, t0);
      return poll_paced_next(false);
    }
    fetcher_->fill_unchanged(*fetch);
  }
  auto snapshot = std::make_shared<PollSnapshot>(std::move(*fetch), backend_);
  Result<kst::sync::PollResult> polled = kst::sync::PollResult{};
  bool revisits = false;
  {
    std::lock_guard l(start_.engine->lock);
    auto& engine = start_.engine->engine;
    // The poll reads the location through the engine's backend: for this once, the fetch.
    std::shared_ptr<storage::SyncBackend> real = std::exchange(engine.backend, snapshot);
    polled = kst::sync::sync_backend_poll(engine, env_.clock);
    engine.backend = std::move(real);
    revisits = kst::sync::sync_poll_revisits(engine);
  }
  poll_outcome(polled, t0);
  if (PollFetchRequest next = snapshot->follow_up(); next.list || next.own_watermark) fetcher_->ask(std::move(next));
  poll_paced_next(revisits);
}

void SyncLoop::poll_paced_next(bool revisits) {
  if (!poll_paced()) return;
  fetcher_->revisit(revisits);
  {
    // A listing that was under way when the user paused: no poll follows it until the resume.
    std::lock_guard l(start_.engine->lock);
    if (start_.engine->engine.limits.paused) return start_.status->next_poll_at_ms.store(0);
  }
  // A watched folder with nothing to look at again is listed next after its long interval.
  const auto next = fetcher_->next_listing_in().value_or(env_.poll_every);
  start_.status->next_poll_at_ms.store(now_ms() + static_cast<std::uint64_t>(next.count()));
}

void SyncLoop::poll_outcome(Result<kst::sync::PollResult>& polled, std::chrono::steady_clock::time_point t0) {
  debug(fmt::format("poll: backend answered in {} ms (ok={})",
                    std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock.monotonic() - t0).count(),
                    static_cast<bool>(polled)));
  if (polled) {
    // A location that answers while it refuses a clip refuses that clip's name.
    if (writer_) writer_->location_answered();
    poll_result_apply(polled.value());
    engine_status_synced(*start_.status, now_ms());
    status_clear_if_stale();
    return;
  }
  const CoreError* ce = as_core_error(polled.error());
  const std::string text = loop_error_text(polled.error());
  if (ce && io_error_is_transient(*ce)) {
    log_fmt("poll: transient cloud provider error: {}", text);
    debug(fmt::format("poll: transient error kind={}", error_kind_debug(core_error_kind(*ce))));
    status_set(kst::sync::sync_poll_transient_text(text), ErrorKind::kNetwork);
    return;
  }
  if (start_.status->sync_ok.exchange(false)) start_.status->changes->ring();
  log_fmt("error: poll: {}", text);
  debug(fmt::format("poll failed: kind={} retryable={}", error_kind_debug(loop_error_kind(polled.error())),
                    ce && core_error_is_transient(*ce)));
  status_set(kst::sync::sync_error_user_text("poll", text), loop_error_kind(polled.error()));
}

void SyncLoop::poll_result_apply(kst::sync::PollResult& r) {
  debug(fmt::format("poll: {} new clip(s), {} deletion(s), {} pin change(s)", r.clips.size(), r.deletions.size(),
                    r.pin_changes.size()));
  if (r.given_up != 0) log_fmt("sync: gave up on {} file(s) that never materialized", r.given_up);
  if (start_.recent_problem)
    for (const auto& line : r.given_up_lines) start_.recent_problem("sync", line);
  for (std::size_t i = 0; i < r.clips.size(); ++i) {
    const auto& c = r.clips[i];
    log_fmt("received clip {} ({} bytes, {})", c.name, c.payload.size(), c.header.content_type);
    received_road(c, i + 1 == r.clips.size(), "folder");
  }
  for (const auto& [name, why] : r.skipped_files) log_fmt("error: sync: skipped {}: {}", name, why);
  for (const auto& [name, why] : r.unopened_files) log_fmt("error: sync: could not open {}: {}", name, why);
  for (const auto& name : r.ignored_markers) debug(fmt::format("ignored marker {}: not authenticated", name));
  if (r.newer_key_epoch != 0 && start_.key_rotated) start_.key_rotated(r.newer_key_epoch, watch_.last_change_ms);
  for (const auto& name : r.deletions) {
    if (history_) {
      // A pin on this device outweighs a marker from the location.
      if (auto row = kst::history::history_visible_clip(*history_, name, kst::history::ClipAudience::kThisDevice);
          row && row->pinned) {
        log_fmt("kept pinned clip {}: a deletion marker does not remove a clip pinned here", name);
        continue;
      }
      kst::history::history_delete_clip(*history_, name);
      kst::history::marker_events_record(*history_, name, kst::history::kMarkerDel, now_ms());
    }
    recent_->remove({name});
  }
  for (const auto& p : r.pin_changes) {
    pin_apply_local(p.name, p.pinned);
    log_fmt("remote clip pinned = {}", p.pinned);
    if (history_)
      kst::history::marker_events_record(*history_, p.name, kst::history::pin_marker_kind(p.pinned), now_ms());
  }
  second_copy_fetch(r.second_copy_wanted);
}

}  // namespace kst::desktop::sync
