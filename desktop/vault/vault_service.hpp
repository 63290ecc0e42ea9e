#pragma once
// The vault, set-up and reset commands as one of the program's services. Its rows run against
// the vault context the program builds (the settings, this device's keys, the sync location, the
// confirmation box and the services a reset stops and starts again), which outlives the service.
// A reset stops and restarts the folder-sync jobs: the service needs the folder-sync service at
// start and keeps its scheduler for the program's reset services. It starts no thread: its
// commands run on the dispatcher's. The pairing finds this device's identity and vault through
// it (`pairing::PairingVault`).

#include <memory>

#include "core/base/clock.hpp"
#include "core/crypto/vault_keyring.hpp"
#include "core/vault/vault_records.hpp"
#include "desktop/foldersync/foldersync_service.hpp"
#include "desktop/pairing/pairing_service.hpp"
#include "desktop/service/service.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/vault/heal_outcome_records.hpp"
#include "desktop/vault/vault_context.hpp"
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

class VaultService final : public service::Service, public pairing::PairingVault {
 public:
  explicit VaultService(std::shared_ptr<VaultContext> context) : context_(std::move(context)) {}

  std::string_view name() const override { return "vault"; }
  std::vector<std::string_view> needs() const override { return {"foldersync"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override;

  VaultContext& context() { return *context_; }
  // The folder-sync scheduler a reset stops and starts again; null before start, or when the
  // folder-sync service runs without one.
  std::shared_ptr<foldersync::FolderSyncScheduler> jobs_scheduler() const { return jobs_; }

  Result<pairing::PairingIdentity> pairing_identity() override;
  Result<pairing::JoinTarget> pairing_join_target(std::string_view folder) override;
  void pairing_keep_vault_copy(const kst::vault::VaultFileV3& adopted) override;
  Status pairing_join_finish(const pairing::JoinedPairing& joined) override;
  Result<std::string> pairing_joiner_add(const kst::pairing::ApproverResult& joiner,
                                         const pairing::ApproverVault& vault) override;

 private:
  std::shared_ptr<VaultContext> context_;
  std::shared_ptr<foldersync::FolderSyncScheduler> jobs_;
};

}  // namespace kst::desktop::vault
