#include "desktop/foldersync/foldersync_command_table.hpp"

#include <string>

#include "core/json/codec.hpp"
#include "desktop/foldersync/foldersync_commands.hpp"

namespace kst::desktop::foldersync {

struct JobSpecArgs {
  JobSpec spec;
};
inline json::RecordSpec kst_record(const JobSpecArgs*) {
  return json::record("JobSpecArgs", json::field("spec", &JobSpecArgs::spec));
}
struct JobNameArgs {
  std::string name;
};
inline json::RecordSpec kst_record(const JobNameArgs*) {
  return json::record("JobNameArgs", json::field("name", &JobNameArgs::name));
}

std::vector<commands::CommandEntry> foldersync_command_entries() {
  using commands::command_entry;
  using commands::CommandNoArgs;
  using S = FolderSyncScheduler;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs, S>("sync_jobs_list", kSync,
                                              [](const CommandNoArgs&, S& s) { return sync_jobs_list(s); }));
  t.push_back(command_entry<JobSpecArgs, S>("sync_job_upsert", kSync,
                                            [](const JobSpecArgs& a, S& s) { return sync_job_upsert(s, a.spec); }));
  t.push_back(command_entry<JobNameArgs, S>("sync_job_delete", kSync,
                                            [](const JobNameArgs& a, S& s) { return sync_job_delete(s, a.name); }));
  t.push_back(command_entry<JobNameArgs, S>("sync_job_run", kSync,
                                            [](const JobNameArgs& a, S& s) { return sync_job_run(s, a.name); }));
  t.push_back(command_entry<CommandNoArgs, S>("sync_runs_recent", kSync,
                                              [](const CommandNoArgs&, S& s) { return sync_runs_recent(s); }));
  return t;
}

}  // namespace kst::desktop::foldersync
