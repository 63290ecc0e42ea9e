#include "desktop/vault/vault_service.hpp"

#include "desktop/vault/vault_command_table.hpp"

namespace kst::desktop::vault {

Status VaultService::start(service::ServiceContext& context) {
  if (!context_) return Error("no vault context");
  KST_TRY(auto* jobs, context.need<foldersync::FolderSyncService>(name(), "foldersync"));
  jobs_ = jobs->scheduler();
  return {};
}

std::vector<commands::CommandEntry> VaultService::commands() { return vault_command_entries(*context_); }

}  // namespace kst::desktop::vault
