#pragma once
// The vault commands' reach into the rest of the program (`VaultServices`), over the services the
// vault service found at its start. What a session lacks is answered as that session would: no
// usage store has nothing to close, no LAN commands leave the mesh as it is.

#include <memory>
#include <optional>
#include <string_view>

#include "desktop/foldersync/foldersync_service.hpp"
#include "desktop/usage/usage_service.hpp"
#include "desktop/vault/vault_context.hpp"

namespace kst::desktop::vault {

class VaultEngine;
class VaultMeshMembership;
class VaultProgramReset;

struct VaultReachParts {
  VaultEngine* engine = nullptr;
  std::shared_ptr<foldersync::FolderSyncScheduler> jobs;
  usage::UsageService* usage = nullptr;
  VaultMeshMembership* mesh = nullptr;
  VaultProgramReset* program = nullptr;
  const platform::KnownFolders* folders = nullptr;  // where the deletion ledger's history.db is
};

class VaultReach final : public VaultServices {
 public:
  // Before this, nothing is reached: every start fails and every clear is refused.
  void attach(VaultReachParts parts) { parts_ = std::move(parts); }

  Result<bool> start_sync_engine() override;
  void stop_background_services() override;
  void stop_sync_engine() override;
  bool stop_transfers_and_clear_state() override;
  void stop_jobs_scheduler() override;
  Status start_jobs_scheduler() override;
  void close_usage_store() override;
  void reopen_usage_store(std::string_view device_id) override;
  Status peer_book_clear() override;
  Status membership_journal_delete() override;
  void pending_deletes_clear() override;
  void pending_deletes_clear_peers(const std::vector<std::string>& ids) override;
  bool mesh_remove_device(std::string_view device_pub) override;

 private:
  VaultReachParts parts_;
};

}  // namespace kst::desktop::vault
