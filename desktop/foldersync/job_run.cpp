/*
 * Carries out one folder-sync run and tells whether an on_change job needs one. Both compare fresh
 * folder scans with the state the last successful run stored, after a hash pass over the scanned
 * entries. A run changes files first and stores the new state last, so a step that fails in
 * between leaves the old state as the base for the next plan.
 */
#include "desktop/foldersync/job_run.hpp"

#include <sys/stat.h>

#include <string>

#include "core/base/log.hpp"
#include "core/foldersync/path_guards.hpp"
#include "core/foldersync/sync_apply.hpp"
#include "core/foldersync/sync_plan.hpp"

namespace kst::desktop::foldersync {

namespace engine = ::kst::foldersync;

namespace {

struct JobRunWork {
  engine::ApplyCounts counts;
};

// The work part of a run; the first failing step ends it with its error.
Result<JobRunWork> job_run_work(sqlite::Connection& db, const JobSpec& spec, const Clock& clock) {
  const engine::JobConfig& cfg = spec.config;
  KST_TRY_STATUS(engine::foldersync_validate_job(cfg).context("validate folder sync job"));
  // Loaded before any file is touched, so a state that cannot be read ends the run with both
  // folders unchanged.
  KST_TRY(const StateMap stored, jobs_state_load(db, cfg.name));
  KST_TRY(engine::FolderScan src, engine::foldersync_scan(cfg.source, cfg, clock).context("scan source"));
  KST_TRY(engine::FolderScan dst, engine::foldersync_scan(cfg.destination, cfg, clock).context("scan destination"));
  // Temporaries of a run that was killed: runs never overlap, so none of them is in use.
  if (const std::uint64_t gone = engine::foldersync_remove_stale_temps(cfg.source, src) +
                                 engine::foldersync_remove_stale_temps(cfg.destination, dst))
    log_fmt("sync job: removed {} temporary file(s) left by an interrupted run", gone);
  KST_TRY(
      const std::uint64_t hs,
      engine::foldersync_hash_pass(cfg.source, src.entries, stored, engine::kHashBudgetBytes).context("hash source"));
  KST_TRY(const std::uint64_t hd,
          engine::foldersync_hash_pass(cfg.destination, dst.entries, stored, engine::kHashBudgetBytes)
              .context("hash destination"));
  (void)hs;
  (void)hd;
  JobRunWork work;
  StateMap next;
  if (cfg.mode != engine::SyncMode::kTwoWay) {
    const auto plan = engine::foldersync_plan_one_way(stored, src, dst.entries, cfg.mode);
    KST_TRY(work.counts, engine::foldersync_apply_one_way(cfg, plan));
    // The stored state is the source as scanned before the copying, not after it. A source file
    // edited during the copy therefore differs from the state at the next check.
    next = engine::foldersync_state_map(src.entries);
  } else {
    const auto plan = engine::foldersync_plan(stored, src, dst);
    KST_TRY(work.counts, engine::foldersync_apply_two_way(cfg, plan));
    // Gives the second hash pass the stored entries plus those just scanned on both sides. The
    // destination is merged last, so for a path found on both sides its entry is the one kept.
    StateMap known = stored;
    foldersync_collect_entries(engine::foldersync_state_map(src.entries), known);
    foldersync_collect_entries(engine::foldersync_state_map(dst.entries), known);
    // Applying a two-way plan can change either folder, so the first scans no longer describe them
    // and both are scanned again.
    KST_TRY(engine::FolderScan src2, engine::foldersync_scan(cfg.source, cfg, clock));
    KST_TRY(engine::FolderScan dst2, engine::foldersync_scan(cfg.destination, cfg, clock));
    KST_TRY(const std::uint64_t h1,
            engine::foldersync_hash_pass(cfg.source, src2.entries, known, engine::kHashBudgetBytes));
    KST_TRY(const std::uint64_t h2,
            engine::foldersync_hash_pass(cfg.destination, dst2.entries, known, engine::kHashBudgetBytes));
    (void)h1;
    (void)h2;
    // Only paths that now agree on both sides are stored. If a.txt matches, b.txt exists only in
    // the source and c.txt differs, next holds a.txt alone, and the other two are not recorded as
    // synced.
    for (const auto& [rel, s] : src2.entries) {
      const auto d = dst2.entries.find(rel);
      if (d != dst2.entries.end() && !engine::foldersync_entries_differ(s, d->second))
        next.emplace_hint(next.end(), rel, engine::foldersync_state_of(s));
    }
  }
  // One transaction: a failure keeps the old state whole and fails the run, so the next run plans
  // against what was last stored instead of a half-written picture.
  KST_TRY_STATUS(jobs_state_replace(db, cfg.name, next).context("store folder sync state"));
  return work;
}

bool job_folder_reachable(const std::filesystem::path& p) {
  // stat follows links and accepts any existing object, a plain file included; every failure of
  // the call counts as unreachable.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

void foldersync_collect_entries(const StateMap& from, StateMap& into) {
  for (const auto& [rel, e] : from) into.insert_or_assign(rel, e);
}

// The row is inserted after success and failure alike, and a failed insert does not alter the row
// returned to the caller.
RunRow run_folder_sync_job(sqlite::Connection& db, const JobSpec& spec, const Clock& clock, const RunUsageSink& usage) {
  RunRow run;
  run.job = spec.config.name;
  const std::int64_t now = clock.wall_ms();
  // The field is unsigned, so a clock before 1970 is stored as 0; a plain cast would turn -5 into
  // 18446744073709551611.
  run.started_ms = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  auto work = job_run_work(db, spec, clock);
  if (work) {
    run.applied = work->counts.applied;
    run.skipped = work->counts.skipped;
    run.renamed = work->counts.renamed;
    run.resumed_bytes = work->counts.resumed_bytes;
    if (usage) usage(work->counts.bytes);
  } else {
    // The counts are not filled in here, and the usage sink is not called, even if some files were
    // copied before the failing step.
    run.error = work.error().to_string();
  }
  (void)job_run_insert(db, run);
  log_fmt("sync job: applied={} skipped={} renamed={} resumed_bytes={} {}", run.applied, run.skipped, run.renamed,
          run.resumed_bytes, run.error.empty() ? "ok" : "failed");
  return run;
}

bool foldersync_job_changed(sqlite::Connection& db, const JobSpec& spec, const Clock& clock) {
  const engine::JobConfig& cfg = spec.config;
  const bool two_way = cfg.mode == engine::SyncMode::kTwoWay;
  // A one-way job's destination is not looked at, so a changed source makes the job due even while
  // the destination is missing.
  if (!job_folder_reachable(cfg.source) || (two_way && !job_folder_reachable(cfg.destination))) return false;
  auto src = engine::foldersync_scan(cfg.source, cfg, clock);
  if (!src) return false;
  auto stored = jobs_state_load(db, cfg.name);
  // Unreadable state counts as changed, as does a failed hash pass below: the job then runs, and a
  // failure that persists there ends up in its run row. A failed scan counts as unchanged instead.
  if (!stored) return true;
  if (!engine::foldersync_hash_pass(cfg.source, src->entries, *stored, engine::kHashBudgetBytes)) return true;
  // One-way, an added, removed or altered source path makes the maps unequal. Two-way, a plan is
  // made without being applied, and an empty one means there is nothing to do.
  if (!two_way) return engine::foldersync_state_map(src->entries) != *stored;
  auto dst = engine::foldersync_scan(cfg.destination, cfg, clock);
  if (!dst) return false;
  if (!engine::foldersync_hash_pass(cfg.destination, dst->entries, *stored, engine::kHashBudgetBytes)) return true;
  return !engine::foldersync_plan(*stored, *src, *dst).empty();
}

}  // namespace kst::desktop::foldersync
