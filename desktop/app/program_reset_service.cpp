#include "desktop/app/program_reset_service.hpp"

#include "desktop/app/shutdown.hpp"

namespace kst::desktop::app {

void ProgramResetService::stop_background_services() { app::stop_background_services(state_); }

bool ProgramResetService::stop_transfers_and_clear_state() {
  // The transfers end first, while the token they tell their other sides with is still here.
  if (auto transfers = reach_.transfers.lock(); transfers && !transfers->stop_all(kTransfersStopLimit)) return false;
  // Files received here wait in spool files the reset deletes.
  if (auto lan = reach_.lan_files.lock()) lan->drop_received();
  if (auto internet = reach_.internet.lock()) internet->forget_account();
  if (auto account = reach_.account.lock())
    if (account::AccountRuntime* runtime = account->runtime()) runtime->forget_credentials();
  state_.shell.contacts.lock()->clear();
  state_.shell.contacts_version.fetch_add(1);
  *state_.runtime->vault_trust_notice.lock() = std::nullopt;
  return true;
}

}  // namespace kst::desktop::app
