#pragma once
// Shared files as one of the program's services: the nine commands of the Shared files tab and
// the one runtime behind them, made by the first command that needs it (from the unlocked vault's
// keys) and stopped at the program's stop and by the stop paths of a reset.
//
// A command's failure is one sentence that reaches the page as a plain text; it is neither logged
// nor listed among the recent problems.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/crypto/key.hpp"
#include "core/storage/http_client.hpp"
#include "core/vault/vault_records.hpp"
#include "desktop/account/account_service.hpp"
#include "desktop/service/service.hpp"
#include "desktop/shared_files/share_runtime.hpp"

namespace kst::desktop::shared_files {

struct SharedFilesServiceParts {
  // The vault is set up and unlocked in this process (the sync engine runs).
  std::function<bool()> engine_running;
  std::function<Result<crypto::Key32>()> device_secret;
  // The running engine's key, else the cached one; none when neither is there.
  std::function<std::optional<crypto::Key32>()> vault_key;
  std::function<std::optional<std::string>()> vault_mark;  // see ShareRuntimeParts
  std::function<std::optional<kst::vault::VaultFileV3>()> vault_backup;
  std::function<void(std::string_view event, std::string_view payload)> emit;
  std::function<std::shared_ptr<void>(std::string_view reason)> keep_awake;
  // A responder per runtime; none: no discovery.
  std::function<std::shared_ptr<platform::MdnsResponder>()> mdns;
  platform::TcpNetwork* tcp = nullptr;
  storage::HttpOptions http;  // the relay's trust anchors (tests)
  std::uint16_t port = kSharedFilesPort;
};

class SharedFilesService final : public service::Service {
 public:
  explicit SharedFilesService(SharedFilesServiceParts parts) : parts_(std::move(parts)) {}
  ~SharedFilesService() override;
  std::string_view name() const override { return "shared_files"; }
  std::vector<std::string_view> needs() const override { return {"transfers", "account"}; }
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

 private:
  ShareRuntimeParts runtime_parts() const;

  SharedFilesServiceParts parts_;
  std::shared_ptr<settings::SettingsStore> settings_;
  const Clock* clock_ = nullptr;
  platform::ThreadLauncher* threads_ = nullptr;
  transfers::TransferBook* book_ = nullptr;
  account::AccountService* account_ = nullptr;
  std::optional<std::filesystem::path> downloads_dir_;
  std::vector<std::string> private_roots_;
  std::shared_ptr<std::atomic<bool>> enabled_locally_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex slot_m_;  // held while a runtime is made, so two commands never make two
  std::shared_ptr<ShareRuntime> runtime_;
};

// The nine commands against `service`.
std::vector<commands::CommandEntry> shared_files_command_entries(SharedFilesService& service);

}  // namespace kst::desktop::shared_files
