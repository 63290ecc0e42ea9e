#include "desktop/sync/sync_service.hpp"

#include "desktop/sync/sync_command_table.hpp"

namespace kst::desktop::sync {

Status SyncService::start(service::ServiceContext& context) {
  (void)context;
  if (!host_) return Error("no engine host");
  return {};
}

void SyncService::stop() { host_->stop_sync_engine(); }

std::vector<commands::CommandEntry> SyncService::commands() { return sync_command_entries(*host_); }

}  // namespace kst::desktop::sync
