#pragma once
// The vault, set-up and reset commands as one of the program's services. Its rows run against
// its vault context: the settings, this device's keys, the confirmation box over the native
// dialogs, and what its start finds of the other services — the sync engine it starts and stops
// and whose sync location it reads (`VaultEngine`, the sync service), the folder-sync jobs a reset
// stops and restarts, the usage store a reset closes and opens again, the LAN mesh's membership a
// reset or a device removal clears (`VaultMeshMembership`, the LAN commands) and the program-wide
// state a reset stops and clears (`VaultProgramReset`, the program). The service is made before
// the list starts (the set-up screens hold its context) and outlives it. It starts no thread: its
// commands run on the dispatcher's. The pairing finds this device's identity
// and vault through it (`pairing::PairingVault`).

#include <memory>

#include "core/base/clock.hpp"
#include "core/crypto/vault_keyring.hpp"
#include "core/vault/vault_records.hpp"
#include "desktop/foldersync/foldersync_service.hpp"
#include "desktop/pairing/pairing_service.hpp"
#include "desktop/service/service.hpp"
#include "desktop/settings/app_config_fwd.hpp"
#include "desktop/vault/heal_outcome_records.hpp"
#include "desktop/vault/vault_context.hpp"
#include "desktop/vault/vault_reach.hpp"
#include "platform/dialogs.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::vault {

// The self-heal with its own back-off, as the sync engine's start runs it, without knowing how it
// keeps its back-off and notices. Never fails: every error is an outcome.
class VaultSelfHeal {
 public:
  virtual ~VaultSelfHeal() = default;
  virtual HealOutcome vault_heal(const settings::AppConfig& settings, const kst::vault::VaultKey& cached_key) = 0;
};

// The engine start's part in keeping this device's own vault-keyed files readable
// (vault_keyed_files.hpp): what still holds an earlier key of the vault is sealed under the
// current one. The clip store is left out: the engine opens it with its own heal.
void vault_keyed_files_heal_at_start(const platform::KnownFolders& folders, const settings::AppConfig& config,
                                     const crypto::VaultKeyring& keys, const Clock& clock);

// The sync engine as the vault's set-up, reset and device removal start and stop it, and the sync
// location it builds; the sync service implements it.
class VaultEngine {
 public:
  virtual ~VaultEngine() = default;
  // Starts the engine from the saved settings: true when it runs.
  virtual Result<bool> start_sync_engine() = 0;
  // The engine and its LAN mesh, which the next start brings back.
  virtual void stop_sync_engine() = 0;
  // The sync location the settings name (folder or WebDAV, its password from the credential
  // store); `prepared` also makes the location's folders exist.
  virtual Result<std::shared_ptr<storage::SyncBackend>> vault_backend(const settings::AppConfig& config,
                                                                      bool prepared) = 0;
};

// The LAN mesh's membership as a reset or a device removal clears it; the LAN commands, which hold
// the peer book, the journal and the running mesh, implement it.
class VaultMeshMembership {
 public:
  virtual ~VaultMeshMembership() = default;
  virtual Status peer_book_clear() = 0;
  virtual Status membership_journal_delete() = 0;
  // See VaultServices::mesh_remove_device.
  virtual bool mesh_remove_device(std::string_view device_pub) = 0;
};

// The program-wide part of a reset, over the state the features share; the program implements it.
class VaultProgramReset {
 public:
  virtual ~VaultProgramReset() = default;
  // Shared files, the engine's requests and the LAN mesh, stopped in place (the engine's thread
  // is joined by VaultEngine::stop_sync_engine).
  virtual void stop_background_services() = 0;
  // See VaultServices::stop_transfers_and_clear_state.
  virtual bool stop_transfers_and_clear_state() = 0;
};

// What the vault's context is made of before the services start; all but the test knob are set.
struct VaultServiceParts {
  settings::SettingsStore* settings = nullptr;
  keyguard::Keyguard* keyguard = nullptr;
  keyguard::DeviceKeys* device_keys = nullptr;
  const platform::KnownFolders* folders = nullptr;
  std::optional<std::filesystem::path> clip_store_dir;  // the engine's; none: no data folder
  const Clock* clock = nullptr;
  platform::Dialogs* dialogs = nullptr;  // the confirmation boxes
  VaultSelfHealer* self_heal = nullptr;  // none: the self-heal commands answer that it is not there
  std::shared_ptr<diagnostics::RecentErrors> recent_errors;
};

class VaultService final : public service::Service, public pairing::PairingVault {
 public:
  explicit VaultService(VaultServiceParts parts);
  ~VaultService() override;

  std::string_view name() const override { return "vault"; }
  std::vector<std::string_view> needs() const override {
    return {"foldersync", "sync", "usage", "lan_commands", "program"};
  }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override;

  VaultContext& context() { return *context_; }

  Result<pairing::PairingIdentity> pairing_identity() override;
  Result<pairing::JoinTarget> pairing_join_target(std::string_view folder) override;
  void pairing_keep_vault_copy(const kst::vault::VaultFileV3& adopted) override;
  Status pairing_join_finish(const pairing::JoinedPairing& joined) override;
  Result<std::string> pairing_joiner_add(const kst::pairing::ApproverResult& joiner,
                                         const pairing::ApproverVault& vault) override;

 private:
  class DialogsConfirm;

  std::unique_ptr<DialogsConfirm> confirm_;
  VaultReach reach_;
  std::shared_ptr<VaultContext> context_;
};

}  // namespace kst::desktop::vault
