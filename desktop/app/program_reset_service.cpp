#include "desktop/app/program_reset_service.hpp"

#include "desktop/app/shutdown.hpp"

namespace kst::desktop::app {

void ProgramResetService::stop_background_services() { app::stop_background_services(state_); }

bool ProgramResetService::stop_transfers_and_clear_state() {
  // This build runs no file transfers of its own, so none has to be refused here.
  *state_.filesend.credentials.lock() = std::nullopt;
  state_.filesend.contacts.lock()->clear();
  state_.filesend.contacts_version.fetch_add(1);
  *state_.lan.status.lock() = LanStatus{};
  *state_.runtime->vault_trust_notice.lock() = std::nullopt;
  return true;
}

}  // namespace kst::desktop::app
