#pragma once
// The internet account as one of the program's services: it owns the account runtime (credentials,
// status, sign-up and its verification task, device link) and answers the account commands.
// Contacts and usage reach the linked account through `runtime()`.

#include <memory>

#include "desktop/account/account_runtime.hpp"
#include "desktop/account/account_usage.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::account {

// What the program hands the service besides its context. The usage rows it uploads are those of
// the usage service's store (none started: usage is not recorded here).
struct AccountServiceParts {
  platform::CredentialStore* keyring = nullptr;  // none: no Secret Service
  storage::HttpOptions http;
  std::string build_base = account_server_from_build();
};

class AccountService final : public service::Service {
 public:
  explicit AccountService(AccountServiceParts parts) : parts_(std::move(parts)) {}
  std::string_view name() const override { return "account"; }
  std::vector<std::string_view> needs() const override { return {"usage"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override;
  std::vector<commands::CommandEntry> commands() override;

  // Null before start.
  AccountRuntime* runtime() const { return runtime_.get(); }
  // The account server the build names, for a linked account that names none.
  const std::string& build_base() const { return parts_.build_base; }
  // The periodic upload of this device's new usage rows (nothing without a linked account).
  void usage_push() const {
    if (runtime_) account::usage_push(usage_);
  }

 private:
  AccountServiceParts parts_;
  std::unique_ptr<AccountRuntime> runtime_;
  UsageParts usage_;
};

// The account commands of `runtime`.
std::vector<commands::CommandEntry> account_command_entries(AccountRuntime& runtime);

}  // namespace kst::desktop::account
