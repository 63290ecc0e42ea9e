#pragma once
// The folder-sync command family: sync_jobs_list, sync_job_upsert, sync_job_delete, sync_job_run
// and sync_runs_recent, all synchronous. Each row captures the scheduler it runs against, which
// must outlive the table.

#include <vector>

#include "desktop/commands/command_registry.hpp"
#include "desktop/foldersync/jobs_scheduler.hpp"

namespace kst::desktop::foldersync {

std::vector<commands::CommandEntry> foldersync_command_entries(FolderSyncScheduler& scheduler);

}  // namespace kst::desktop::foldersync
