#pragma once
// The program-wide part of the vault's reset as one of the program's services ("program"): the
// common stop of the background services and the clearing of the state the features share in
// `AppState` (file-send credentials and contacts, the LAN status, the vault-trust notice).

#include "desktop/app/app_state.hpp"
#include "desktop/service/service.hpp"
#include "desktop/vault/vault_service.hpp"

namespace kst::desktop::app {

class ProgramResetService final : public service::Service, public vault::VaultProgramReset {
 public:
  // `state` outlives the service.
  explicit ProgramResetService(AppState& state) : state_(state) {}

  std::string_view name() const override { return "program"; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(service::ServiceContext&) override { return {}; }
  void stop() override {}

  void stop_background_services() override;
  bool stop_transfers_and_clear_state() override;

 private:
  AppState& state_;
};

}  // namespace kst::desktop::app
