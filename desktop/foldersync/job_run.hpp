#pragma once
// One run of a saved job: validate, scan and hash both roots, plan, apply, store the new file state
// and record the run. A run never fails as a call; every failure ends up in its run row.

#include <cstdint>
#include <functional>

#include "core/base/clock.hpp"
#include "core/foldersync/folder_scan.hpp"
#include "desktop/foldersync/jobs_db.hpp"

namespace kst::desktop::foldersync {

// Hears the bytes a successful run copied (the usage statistics: "foldersync", "local", "in").
using RunUsageSink = std::function<void(std::uint64_t bytes)>;

// Inserts every entry of `from` into `into`, replacing one with the same path.
void foldersync_collect_entries(const StateMap& from, StateMap& into);

RunRow run_folder_sync_job(sqlite::Connection& db, const JobSpec& spec, const Clock& clock, const RunUsageSink& usage);

// The change test of an "on_change" job: whether its source (and, two-way, its destination) differs
// from what the last run stored. An unreachable folder is never due.
bool foldersync_job_changed(sqlite::Connection& db, const JobSpec& spec, const Clock& clock);

}  // namespace kst::desktop::foldersync
