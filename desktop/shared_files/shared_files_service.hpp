#pragma once
// Shared files as one of the program's services: the nine commands of the Shared files tab and
// the one runtime behind them, made by the first command that needs it (from the unlocked vault's
// keys) and stopped at the program's stop and by the stop paths of a reset. The runtime's keys are
// the running engine's (the vault is unlocked in this process), else the cached vault key, and
// this device's vault identity; this device's copy of the vault lists the trusted devices; the
// pages' events, keep-awake holds, the machine's responder and TCP come from the service context.
//
// A command's failure is one sentence that reaches the page as a plain text; it is neither logged
// nor listed among the recent problems.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/change_bell.hpp"
#include "core/crypto/key.hpp"
#include "core/storage/http_client.hpp"
#include "core/vault/vault_records.hpp"
#include "desktop/account/account_service.hpp"
#include "desktop/keyguard/vault_keys_service.hpp"
#include "desktop/service/service.hpp"
#include "desktop/shared_files/share_runtime.hpp"
#include "desktop/sync/sync_service.hpp"

namespace kst::desktop::shared_files {

// What a test sets; the program takes the defaults.
struct SharedFilesServiceParts {
  storage::HttpOptions http;  // the relay's trust anchors (tests)
  std::uint16_t port = kSharedFilesPort;
};

class SharedFilesService final : public service::Service {
 public:
  explicit SharedFilesService(SharedFilesServiceParts parts = {}) : parts_(std::move(parts)) {}
  ~SharedFilesService() override;
  std::string_view name() const override { return "shared_files"; }
  // Without the engine or the vault keys (tests of other parts) it starts, and the runtime says
  // what is missing.
  std::vector<std::string_view> needs() const override { return {"transfers", "account", "sync", "vault_keys"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override;
  std::vector<commands::CommandEntry> commands() override;

  // The running runtime, made now when there is none; the sentence of why it cannot be.
  Result<std::shared_ptr<ShareRuntime>> runtime();
  // The runtime if one runs; none otherwise (nothing is made).
  std::shared_ptr<ShareRuntime> running_runtime();
  // Takes the runtime out and stops it: the next command makes a new one.
  void runtime_stop();

  // The status a share has while no runtime runs: from the settings alone.
  static SharedFilesStatus stopped_status(const sf::Settings& settings);
  // shared_files_status: from the settings while nothing runs and remote management is off.
  Result<SharedFilesStatus> status();
  // Rung when a runtime is made or stopped: with none running, the status moves only with the
  // settings and this.
  const std::shared_ptr<ChangeBell>& runtime_changes() const { return runtime_changes_; }

 private:
  ShareRuntimeParts runtime_parts() const;

  SharedFilesServiceParts parts_;
  std::shared_ptr<settings::SettingsStore> settings_;
  const Clock* clock_ = nullptr;
  platform::ThreadLauncher* threads_ = nullptr;
  platform::TcpNetwork* tcp_ = nullptr;
  std::shared_ptr<service::SharedMdnsResponder> mdns_;
  std::shared_ptr<service::KeepAwakeHolder> keep_awake_;
  std::function<void(std::string_view event, std::string_view payload)> emit_;
  sync::SyncService* engine_ = nullptr;
  keyguard::VaultKeys* keys_ = nullptr;
  transfers::TransferBook* book_ = nullptr;
  account::AccountService* account_ = nullptr;
  std::optional<std::filesystem::path> downloads_dir_;
  std::vector<std::string> private_roots_;
  std::shared_ptr<std::atomic<bool>> enabled_locally_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex slot_m_;  // held while a runtime is made, so two commands never make two
  std::shared_ptr<ShareRuntime> runtime_;
  const std::shared_ptr<ChangeBell> runtime_changes_ = std::make_shared<ChangeBell>();
};

// The nine commands against `service`.
std::vector<commands::CommandEntry> shared_files_command_entries(SharedFilesService& service);

}  // namespace kst::desktop::shared_files
