/*
 * Builds the rows through which a page's arguments reach the folder-sync functions: each row pairs
 * a command name with an argument record and a lambda that calls the function of the same name.
 * The small structs give the JSON codec a named field to read, and the kst_record overloads beside
 * them describe that field.
 */
#include "desktop/foldersync/foldersync_command_table.hpp"

#include <string>

#include "core/json/codec.hpp"
#include "desktop/foldersync/foldersync_commands.hpp"

namespace kst::desktop::foldersync {

struct JobSpecArgs {
  JobSpec spec;
};
// The pointer parameter is unnamed and unread; its type alone selects the overload for this
// struct.
inline json::RecordSpec kst_record(const JobSpecArgs*) {
  return json::record("JobSpecArgs", json::field("spec", &JobSpecArgs::spec));
}
struct JobNameArgs {
  std::string name;
};
inline json::RecordSpec kst_record(const JobNameArgs*) {
  return json::record("JobNameArgs", json::field("name", &JobNameArgs::name));
}

std::vector<commands::CommandEntry> foldersync_command_entries(FolderSyncScheduler& scheduler) {
  using commands::command_entry;
  using commands::CommandNoArgs;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  // The lambdas copy this pointer, so no row refers to a local of this function after it returns.
  FolderSyncScheduler* s = &scheduler;
  std::vector<commands::CommandEntry> t;
  t.push_back(
      command_entry<CommandNoArgs>("sync_jobs_list", kSync, [s](const CommandNoArgs&) { return sync_jobs_list(*s); }));
  t.push_back(command_entry<JobSpecArgs>("sync_job_upsert", kSync,
                                         [s](const JobSpecArgs& a) { return sync_job_upsert(*s, a.spec); }));
  t.push_back(command_entry<JobNameArgs>("sync_job_delete", kSync,
                                         [s](const JobNameArgs& a) { return sync_job_delete(*s, a.name); }));
  t.push_back(command_entry<JobNameArgs>("sync_job_run", kSync,
                                         [s](const JobNameArgs& a) { return sync_job_run(*s, a.name); }));
  t.push_back(command_entry<CommandNoArgs>("sync_runs_recent", kSync,
                                           [s](const CommandNoArgs&) { return sync_runs_recent(*s); }));
  return t;
}

}  // namespace kst::desktop::foldersync
