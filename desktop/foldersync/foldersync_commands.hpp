#pragma once
// The bodies of the five folder-sync commands of the pages' "Folder sync" tab. Each opens its own
// short-lived jobs.db connection; running a job only posts its name to the scheduler.

#include <string>
#include <vector>

#include "desktop/commands/command_errors.hpp"
#include "desktop/foldersync/jobs_db.hpp"
#include "desktop/foldersync/jobs_scheduler.hpp"

namespace kst::desktop::foldersync {

inline constexpr std::int64_t kRecentRunsShown = 50;

commands::CmdResult<std::vector<JobSpec>> sync_jobs_list(const FolderSyncScheduler& jobs);
commands::CmdStatus sync_job_upsert(const FolderSyncScheduler& jobs, const JobSpec& spec);
commands::CmdStatus sync_job_delete(const FolderSyncScheduler& jobs, const std::string& name);
commands::CmdStatus sync_job_run(FolderSyncScheduler& jobs, const std::string& name);
commands::CmdResult<std::vector<RunRow>> sync_runs_recent(const FolderSyncScheduler& jobs);

}  // namespace kst::desktop::foldersync
