/*
 * Ties the scheduler to the service life cycle: start builds it from the context's clock, data
 * folder and guard, and stop joins its thread. commands() returns no rows until start has created
 * the scheduler. The object is kept after stop, so rows handed out earlier still have a target.
 */
#include "desktop/foldersync/foldersync_service.hpp"

#include "desktop/foldersync/foldersync_command_table.hpp"
#include "desktop/usage/usage_service.hpp"

namespace kst::desktop::foldersync {

Status FolderSyncService::start(service::ServiceContext& context) {
  if (!context.clock) return Error("no clock");
  SchedulerThreadGuard guard;
  if (context.guard) guard = [g = context.guard](const std::function<void()>& body) { g(kSchedulerThreadLabel, body); };
  if (!usage_)
    if (auto usage = context.need<usage::UsageService>(name(), "usage"); usage.ok())
      usage_ = [u = *usage](std::uint64_t bytes) { u->record("foldersync", "local", "in", bytes); };
  const std::optional<std::filesystem::path> data = context.folders ? context.folders->data_dir() : std::nullopt;
  // Built even without a data folder; its start then fails with "no data dir", which is logged
  // below while the service itself still starts.
  scheduler_ = std::make_shared<FolderSyncScheduler>(data, *context.clock, usage_, std::move(guard));
  if (Status started = scheduler_->start(); !started.ok())
    context.log_line("error: folder sync scheduler: " + started.error().to_string());
  return {};
}

void FolderSyncService::stop() {
  if (scheduler_) scheduler_->stop();
}

std::vector<commands::CommandEntry> FolderSyncService::commands() {
  if (!scheduler_) return {};
  return foldersync_command_entries(*scheduler_);
}

}  // namespace kst::desktop::foldersync
