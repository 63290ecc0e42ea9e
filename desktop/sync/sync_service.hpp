#pragma once
// The sync engine as one of the program's services: it holds the engine host the program builds
// over its keys, its sync location and the clipboard loop, hands the sync-engine and storage
// family to the service list, and its stop stops the engine and joins the "sync" thread. The
// program lists it after the history, so the engine never outlives the history it feeds. The engine
// itself starts in the set-up step, once the shell is ready. The service passes each saved
// settings change the engine keeps a copy of to the running engine, through the engine's request
// slot (dropped while no engine runs: a start reads the saved settings). It is the engine the
// vault's set-up and reset start and stop (`vault::VaultEngine`), and the pairing finds the
// engine through it (`pairing::PairingEngine`): the vault made ready for an approval, whether it
// syncs, and its LAN mesh.

#include <memory>
#include <optional>

#include "core/crypto/key.hpp"
#include "desktop/general/general_service.hpp"
#include "desktop/pairing/pairing_service.hpp"
#include "desktop/service/service.hpp"
#include "desktop/sync/engine_host.hpp"
#include "desktop/sync/loop_requests.hpp"
#include "desktop/sync/sync_service_settings.hpp"
#include "desktop/vault/vault_service.hpp"

namespace kst::desktop::sync {

class SyncService final : public service::Service, public vault::VaultEngine, public pairing::PairingEngine {
 public:
  explicit SyncService(std::shared_ptr<SyncEngineHost> host) : host_(std::move(host)) {}

  std::string_view name() const override { return "sync"; }
  // The general commands' dialogs, for the choice of the sync folder (left out without them).
  std::vector<std::string_view> needs() const override { return {"general"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override;
  std::vector<commands::CommandEntry> commands() override;
  void settings_changed(const settings::AppConfig& before, const settings::AppConfig& after) override;

  SyncEngineHost& host() { return *host_; }
  // What other features read of the engine: it runs (the vault is set up and unlocked in this
  // process), and its vault key without waiting for it (none while it runs no session or is busy).
  bool engine_running() override { return host_->running(); }
  void pairing_pass_engine_changes_to(std::weak_ptr<ChangeBell> bell) override {
    host_->pass_running_changes_to(std::move(bell));
  }
  std::optional<crypto::Key32> engine_session_key();
  // The engine's LAN mesh while it runs one; none before the engine starts or after it stops.
  std::shared_ptr<LanRuntime> lan_runtime() { return host_->lan_runtime(); }
  // Queues a request for the running loop; false while no loop takes requests.
  bool post_request(LoopRequest request);
  // The user's "Retry now": the loop polls its location at once; false while no engine runs.
  bool poll_now();

  Result<bool> start_sync_engine() override { return host_->start_sync_engine(); }
  void stop_sync_engine() override { host_->stop_sync_engine(); }
  Result<std::shared_ptr<storage::SyncBackend>> vault_backend(const settings::AppConfig& config,
                                                              bool prepared) override;

  Result<pairing::ApproverVault> pairing_approver_vault() override;
  std::optional<std::size_t> pairing_relay_sighting(const kst::mesh::JoinerSeen& seen) override;
  std::string pairing_member_name(std::string_view id) override;

 private:
  std::shared_ptr<SyncEngineHost> host_;
  general::GeneralRuntime* dialogs_ = nullptr;
};

}  // namespace kst::desktop::sync
