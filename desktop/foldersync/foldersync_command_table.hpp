#pragma once
// The folder-sync command family: sync_jobs_list, sync_job_upsert, sync_job_delete, sync_job_run
// and sync_runs_recent, all synchronous. Each takes the application's FolderSyncScheduler.

#include <vector>

#include "desktop/commands/command_registry.hpp"

namespace kst::desktop::foldersync {

std::vector<commands::CommandEntry> foldersync_command_entries();

}  // namespace kst::desktop::foldersync
