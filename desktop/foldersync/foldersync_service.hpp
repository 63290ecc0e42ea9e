#pragma once
// Folder sync as one of the program's services: it owns the scheduler and its "jobs-scheduler"
// thread, and its command rows run against that scheduler. A scheduler that cannot open jobs.db
// is logged and leaves the service running without it: the job commands then answer as they do
// for a scheduler that is not running, and a vault reset may start it again.

#include <memory>

#include "desktop/foldersync/jobs_scheduler.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::foldersync {

inline constexpr std::string_view kSchedulerThreadLabel = "jobs-scheduler";

class FolderSyncService final : public service::Service {
 public:
  // The bytes each successful run copied are counted in the usage service's statistics; `usage`
  // (tests) hears them instead. Without either, runs are not counted.
  explicit FolderSyncService(RunUsageSink usage = nullptr) : usage_(std::move(usage)) {}
  std::string_view name() const override { return "foldersync"; }
  std::vector<std::string_view> needs() const override { return {"usage"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override;
  std::vector<commands::CommandEntry> commands() override;

  // The scheduler the commands and the vault's reset share; null before start.
  const std::shared_ptr<FolderSyncScheduler>& scheduler() const { return scheduler_; }

 private:
  RunUsageSink usage_;
  std::shared_ptr<FolderSyncScheduler> scheduler_;
};

}  // namespace kst::desktop::foldersync
