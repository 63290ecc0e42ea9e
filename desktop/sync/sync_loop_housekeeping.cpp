// Housekeeping: the history's limits, the location's prune, and the location's writes made without
// the engine lock.
#include <mutex>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/history/retention.hpp"
#include "core/storage/sync_backend.hpp"
#include "core/sync/backend_prune.hpp"
#include "desktop/sync/prune_peer_state.hpp"
#include "desktop/sync/sync_loop.hpp"
#include "desktop/sync/sync_loop_errors.hpp"

namespace kst::desktop::sync {

// With a fetcher the job is deferred, and its failure surfaces later through
// location_failures_report. Without one it runs at once on the calling thread and reports here.
// Callers cannot tell which, so the function must own what it captures.
void SyncLoop::location_write(std::string what, std::function<Status(storage::SyncBackend&)> run, bool replaces) {
  if (fetcher_) return fetcher_->defer(LocationJob{std::move(what), std::move(run), replaces});
  std::shared_ptr<storage::SyncBackend> backend;
  {
    std::lock_guard l(start_.engine->lock);
    // Only the pointer is taken under the lock; the job runs outside it, as the prune's job locks
    // the engine itself.
    backend = start_.engine->engine.backend;
  }
  if (!backend) return;
  if (Status st = run(*backend); !st) sync_report_error(what, loop_error_text(st.error()), loop_error_kind(st.error()));
}

// The other half of a deferred write: failures the fetcher gathered are reported here in the same
// form as those of a write run directly.
void SyncLoop::location_failures_report() {
  if (!fetcher_) return;
  for (auto& [what, e] : fetcher_->take_failures()) sync_report_error(what, loop_error_text(e), loop_error_kind(e));
}

void SyncLoop::limits_pass() {
  if (!history_) return;
  const kst::history::HistoryLimits limits{history_limit_,   media_budget_bytes_, media_max_age_ms_,
                                           text_max_age_ms_, sensitive_ttl_ms_,   now_ms()};
  // Clips the limits removed from the history must leave the recent list too, or it would still
  // offer them.
  auto out = kst::history::history_enforce_limits(*history_, limits);
  if (!out.removed.empty()) recent_->remove(out.removed);
}

namespace {

// A prune whose network work runs without the engine lock: the listing first, then the decision
// under the lock over that listing (its deletions only noted), then the deletions.
template <class T>
Result<T> prune_without_lock(EngineHandle& handle, storage::SyncBackend& backend,
                             const std::function<Result<T>(kst::sync::SyncEngine&)>& prune) {
  PollFetch listed;
  listed.listing = backend.list_entries();
  // A failed listing ends the prune before the engine is touched.
  if (!listed.listing) return std::move(listed.listing).error();
  // The prune only lists and deletes: the stand-in needs no backend behind it.
  auto noted = std::make_shared<PollSnapshot>(std::move(listed), nullptr);
  Result<T> decided = T{};
  {
    std::lock_guard l(handle.lock);
    std::shared_ptr<storage::SyncBackend> real = std::exchange(handle.engine.backend, noted);
    decided = prune(handle.engine);
    handle.engine.backend = std::move(real);
  }
  for (const auto& name : noted->take_deletions()) {
    Status st = backend.delete_clip(name);
    const CoreError* ce = st ? nullptr : as_core_error(st.error());
    // A clip already gone counts as deleted. Any other error stops the loop: if the second of
    // three deletions fails, the third is not tried and the caller gets the error instead of the
    // report.
    if (!st && !(ce && ce->code == CoreErrorCode::kNotFound)) return std::move(st).error();
  }
  return decided;
}

}  // namespace

// Limits run first, then one of two prunes: with a prune context, the one that weighs what the
// peers still miss; without it, the one for this device's old clips.
void SyncLoop::housekeeping() {
  limits_pass();
  if (start_.prune_context) {
    // Read before the engine lock is taken: the members' saved vectors, each one seen lately.
    kst::sync::PruneInput input;
    input.now_ms = now_ms();
    // The peers are loaded against the same time the prune is given, so both judge age from one
    // clock reading.
    input.peers = prune_peer_state_load(start_.prune_peers, input.now_ms);
    input.clip_folder = clip_folder_;
    // The job copies the engine handle and the input, since it may run after this method returns.
    location_write(
        "prune",
        [engine = start_.engine, input](storage::SyncBackend& b) -> Status {
          KST_TRY(auto p, prune_without_lock<kst::sync::PruneReport>(*engine, b, [&](kst::sync::SyncEngine& e) {
                    return kst::sync::sync_backend_prune(e, input);
                  }));
          // A prune with nothing to tell stays out of the log.
          if (p.removed || p.kept_for_members || p.over_budget_unheld || p.over_budget_held)
            log_fmt(
                "prune: {} own clip(s) removed, {} kept for {} member(s) still missing them; over budget: {} "
                "unheld and {} held removed",
                p.removed, p.kept_for_members, input.peers.size(), p.over_budget_unheld, p.over_budget_held);
          return {};
        },
        true);
    return;
  }
  location_write(
      "prune",
      [engine = start_.engine, verbose = env_.verbose](storage::SyncBackend& b) -> Status {
        KST_TRY(auto n, prune_without_lock<std::uint64_t>(*engine, b, kst::sync::sync_backend_prune_own_old));
        if (n > 0)
          log_fmt("pruned {} old own clips", n);
        else if (verbose && verbose->load())
          log_line("prune: nothing to remove on the backend");
        return {};
      },
      true);
}

}  // namespace kst::desktop::sync
