/*
 * Turns page commands into jobs.db work and scheduler signals, and converts each failure into a
 * command error. Saving and deleting ring the scheduler's change bell only after the database has
 * accepted the change, so a listener that reloads finds the new state. A run request goes to the
 * scheduler's queue and returns without waiting for the run.
 */
#include "desktop/foldersync/foldersync_commands.hpp"

#include <algorithm>

#include "core/foldersync/path_guards.hpp"

namespace kst::desktop::foldersync {

using commands::command_error;
using commands::command_error_from_message;

commands::CmdResult<std::vector<JobSpec>> sync_jobs_list(const FolderSyncScheduler& jobs) {
  auto db = jobs_db_open_default(jobs.data_dir());
  // jobs_db_open_default has already turned the failure into display text, so it is passed on as a
  // plain message; errors of the later steps carry the command's name.
  if (!db) return command_error_from_message(db.error().message());
  auto specs = jobs_load_specs(*db);
  if (!specs) return command_error("sync_jobs_list", specs.error());
  return std::move(specs).value();
}

commands::CmdStatus sync_job_upsert(const FolderSyncScheduler& jobs, const JobSpec& spec) {
  // Checked before the database is opened, so a refused config leaves the stored job as it was.
  Status valid = ::kst::foldersync::foldersync_validate_job(spec.config);
  if (!valid.ok()) return command_error("sync_job_upsert", valid.error());
  auto db = jobs_db_open_default(jobs.data_dir());
  if (!db) return command_error_from_message(db.error().message());
  Status saved = jobs_upsert_spec(*db, spec);
  if (!saved.ok()) return command_error("sync_job_upsert", saved.error());
  jobs.changes()->ring();
  return commands::cmd_ok();
}

commands::CmdStatus sync_job_delete(const FolderSyncScheduler& jobs, const std::string& name) {
  auto db = jobs_db_open_default(jobs.data_dir());
  if (!db) return command_error_from_message(db.error().message());
  // A name that no job has also succeeds: a DELETE matching no row is no error in SQLite, and the
  // bell rings all the same.
  Status gone = jobs_delete(*db, name);
  if (!gone.ok()) return command_error("sync_job_delete", gone.error());
  jobs.changes()->ring();
  return commands::cmd_ok();
}

commands::CmdStatus sync_job_run(FolderSyncScheduler& jobs, const std::string& name) {
  // A run of a name no job has would be queued and end in nothing; say so now. Without a jobs
  // database the scheduler's own answer stands.
  if (auto db = jobs_db_open_default(jobs.data_dir())) {
    auto specs = jobs_load_specs(*db);
    if (!specs) return command_error("sync_job_run", specs.error());
    if (std::none_of(specs->begin(), specs->end(), [&](const JobSpec& s) { return s.config.name == name; }))
      return command_error_from_message("no folder sync job is named \"" + name + "\"");
  }
  // kSent means queued, not finished. kNotRunning means there is no queue, as after stop();
  // kClosed means the queue is still held but closed, as when its thread ended by itself.
  switch (jobs.request(name)) {
    case FolderSyncScheduler::Send::kSent:
      return commands::cmd_ok();
    case FolderSyncScheduler::Send::kNotRunning:
      return command_error_from_message("scheduler not running");
    case FolderSyncScheduler::Send::kClosed:
      break;
  }
  return commands::command_error_internal("sync_job_run", "sending on a closed channel");
}

commands::CmdResult<std::vector<RunRow>> sync_runs_recent(const FolderSyncScheduler& jobs) {
  auto db = jobs_db_open_default(jobs.data_dir());
  if (!db) return command_error_from_message(db.error().message());
  auto runs = job_runs_recent(*db, kRecentRunsShown);
  if (!runs) return command_error("sync_runs_recent", runs.error());
  return std::move(runs).value();
}

}  // namespace kst::desktop::foldersync
