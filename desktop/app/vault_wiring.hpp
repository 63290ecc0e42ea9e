#pragma once
// The vault's service in the running program, over its context: the confirmation box over the
// native dialogs, and the services a reset or a device removal stops, clears and starts again,
// over the engine host, the folder-sync scheduler the vault service took at start, the usage store
// and the files of the data folder.

#include <memory>

#include "desktop/app/app_state.hpp"
#include "desktop/sync/engine_host.hpp"
#include "desktop/vault/vault_context.hpp"
#include "desktop/vault/vault_service.hpp"
#include "platform/clipboard.hpp"
#include "platform/dialogs.hpp"

namespace kst::desktop::app {

// OK and Cancel through the platform's message box.
class DialogsConfirm final : public vault::ConfirmDialog {
 public:
  explicit DialogsConfirm(platform::Dialogs& dialogs) : dialogs_(dialogs) {}
  Result<bool> confirm(std::string_view title, std::string_view text) override;

 private:
  platform::Dialogs& dialogs_;
};

class ProgramVaultServices final : public vault::VaultServices {
 public:
  ProgramVaultServices(std::weak_ptr<AppState> state, sync::SyncEngineHost& host, const platform::KnownFolders& folders)
      : state_(std::move(state)), host_(host), folders_(folders) {}
  // The service whose scheduler the reset stops and starts; it outlives these services.
  void jobs_from(const vault::VaultService* service) { service_ = service; }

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
  bool mesh_remove_device(std::string_view device_pub) override;

 private:
  std::weak_ptr<AppState> state_;
  sync::SyncEngineHost& host_;
  const platform::KnownFolders& folders_;
  const vault::VaultService* service_ = nullptr;
};

struct VaultWiringEnv {
  std::shared_ptr<AppState> state;
  sync::SyncEngineHost* host = nullptr;
  keyguard::Keyguard* keyguard = nullptr;
  keyguard::DeviceKeys* device_keys = nullptr;
  const platform::KnownFolders* folders = nullptr;
  const Clock* clock = nullptr;
  platform::Dialogs* dialogs = nullptr;
  platform::Clipboard* clipboard = nullptr;  // for the program's own copies; none: no clipboard
};

class VaultWiring {
 public:
  explicit VaultWiring(VaultWiringEnv env);
  std::shared_ptr<vault::VaultContext> context() { return context_; }
  const std::shared_ptr<vault::VaultService>& service() const { return service_; }
  ProgramVaultServices& services() { return *services_; }

 private:
  std::unique_ptr<DialogsConfirm> confirm_;
  std::unique_ptr<ProgramVaultServices> services_;
  std::shared_ptr<vault::VaultContext> context_;
  std::shared_ptr<vault::VaultService> service_;
};

}  // namespace kst::desktop::app
