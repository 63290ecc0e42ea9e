#pragma once
// The program-wide part of the vault's reset as one of the program's services ("program"): the
// common stop of the background services, the stop of every file transfer (the transfers list's,
// which tell their other sides, and what the LAN and internet file sends hold here), the account's
// token and key in memory, and the clearing of the state the features share in `AppState`
// (the tray's contacts, the vault-trust notice).

#include <chrono>
#include <memory>

#include "desktop/account/account_service.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/filesend/filesend_internet_service.hpp"
#include "desktop/filesend/filesend_lan_service.hpp"
#include "desktop/service/service.hpp"
#include "desktop/transfers/transfers_service.hpp"
#include "desktop/vault/vault_service.hpp"

namespace kst::desktop::app {

// A running transfer is given this long to stop before the reset gives up untouched.
inline constexpr std::chrono::seconds kTransfersStopLimit{15};

// The services a reset stops, made after this one; each may be missing (tests, a build without it).
struct ProgramResetReach {
  std::weak_ptr<transfers::TransfersService> transfers;
  std::weak_ptr<filesend::FilesendLanService> lan_files;
  std::weak_ptr<filesend::FilesendInternetService> internet;
  std::weak_ptr<account::AccountService> account;
};

class ProgramResetService final : public service::Service, public vault::VaultProgramReset {
 public:
  // `state` outlives the service.
  explicit ProgramResetService(AppState& state) : state_(state) {}

  std::string_view name() const override { return "program"; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(service::ServiceContext&) override { return {}; }
  void stop() override {}

  // Set once the services it reaches are made, before the list starts.
  void reach(ProgramResetReach reach) { reach_ = std::move(reach); }

  void stop_background_services() override;
  bool stop_transfers_and_clear_state() override;

 private:
  AppState& state_;
  ProgramResetReach reach_;
};

}  // namespace kst::desktop::app
