#include "desktop/app/vault_wiring.hpp"

#include "core/base/log.hpp"
#include "core/history/pending_deletes.hpp"
#include "desktop/app/shutdown.hpp"
#include "desktop/general/one_shot_commands.hpp"
#include "desktop/mesh/membership_desktop.hpp"
#include "desktop/sync/backend_builders.hpp"
#include "desktop/usage/usage_db.hpp"

namespace kst::desktop::app {

Result<bool> DialogsConfirm::confirm(std::string_view title, std::string_view text) {
  return dialogs_.confirm(platform::MessageBoxRequest{std::string(title), std::string(text)});
}

Result<bool> ProgramVaultServices::start_sync_engine() { return host_.start_sync_engine(); }

void ProgramVaultServices::stop_background_services() {
  if (auto state = state_.lock()) app::stop_background_services(*state);
  // The shared stop posted the shutdown; the host joins the "sync" thread and drops the engine.
  host_.stop_sync_engine();
}

void ProgramVaultServices::stop_sync_engine() { host_.stop_sync_engine(); }

bool ProgramVaultServices::stop_transfers_and_clear_state() {
  auto state = state_.lock();
  if (!state) return false;
  // This build runs no file transfers of its own, so none has to be refused here.
  *state->filesend.credentials.lock() = std::nullopt;
  state->filesend.contacts.lock()->clear();
  state->filesend.contacts_version.fetch_add(1);
  state->filesend.resume_list.lock()->clear();
  state->filesend.transfer_index.lock()->clear();
  state->lan.pair_requests->lock()->clear();
  *state->lan.status.lock() = LanStatus{};
  *state->runtime->vault_trust_notice.lock() = std::nullopt;
  return true;
}

void ProgramVaultServices::stop_jobs_scheduler() {
  std::shared_ptr<foldersync::FolderSyncScheduler> jobs = service_ ? service_->jobs_scheduler() : nullptr;
  if (jobs) jobs->stop();
}

Status ProgramVaultServices::start_jobs_scheduler() {
  std::shared_ptr<foldersync::FolderSyncScheduler> jobs = service_ ? service_->jobs_scheduler() : nullptr;
  if (!jobs) return Error("the folder sync scheduler is not part of this session");
  return jobs->start();
}

void ProgramVaultServices::close_usage_store() {
  auto state = state_.lock();
  auto store = state ? state->usage : nullptr;
  if (!store) return;
  std::lock_guard l(store->m);
  store->db.reset();
}

void ProgramVaultServices::reopen_usage_store(std::string_view device_id) {
  auto state = state_.lock();
  auto store = state ? state->usage : nullptr;
  if (!store) return;
  Result<std::unique_ptr<usage::UsageDb>> db = Error("no data dir");
  if (auto data = folders_.data_dir()) db = usage::usage_db_create(*data / "usage.db");
  if (!db) {
    log_line("warn: reopen usage.db failed (" + db.error().to_string() + "); using in-memory usage store");
    db = usage::usage_db_open();
  }
  std::lock_guard l(store->m);
  store->device_id = std::string(device_id);
  store->db = db ? std::move(db).value() : nullptr;
}

// The remembered peers are in the settings folder; the running program's copy empties with its file.
Status ProgramVaultServices::peer_book_clear() {
  if (auto state = state_.lock())
    if (auto book = *state->lan.peer_book.lock()) return book->clear();
  return peerbook::peer_book_delete(peerbook::peer_book_path(folders_.config_dir()));
}
// The journal is in the settings folder, and the process's one journal object goes with its file.
Status ProgramVaultServices::membership_journal_delete() {
  auto state = state_.lock();
  if (!state) return Error("the program is shutting down");
  return mesh::membership_journal_delete(*state->lan.membership, folders_);
}
// The ledger lives in history.db; a device without one has nothing to clear (and none is made).
void ProgramVaultServices::pending_deletes_clear() {
  auto data = folders_.data_dir();
  if (!data) return;
  const auto path = *data / "history.db";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  auto ledger = kst::history::open_pending_deletes_ledger(path);
  if (!ledger) {
    log_line("warn: the deletion ledger could not be opened to clear it: " + ledger.error().to_string());
    return;
  }
  kst::history::pending_deletes_clear_all(*ledger.value());
}
// The LAN commands hold the journal, the peer book and the running mesh; before they start, nothing
// of the mesh can be changed.
bool ProgramVaultServices::mesh_remove_device(std::string_view device_pub) {
  auto state = state_.lock();
  if (!state) return false;
  std::function<bool(std::string_view)> remove;
  if (auto l = state->lan.remove_device.lock(); !l.was_poisoned()) remove = *l;
  if (!remove) {
    log_line("warn: the LAN commands are not running; the removed device stays in the LAN mesh");
    return false;
  }
  return remove(device_pub);
}

VaultWiring::VaultWiring(VaultWiringEnv env) {
  confirm_ = std::make_unique<DialogsConfirm>(*env.dialogs);
  services_ = std::make_unique<ProgramVaultServices>(env.state, *env.host, *env.folders);
  const sync::BackendContext* backend = &env.host->deps().backend;
  vault::VaultBackendFactory factory = [backend](const settings::AppConfig& config, bool prepared) {
    return prepared ? sync::sync_backend_from_config_prepared(config, *backend)
                    : sync::sync_backend_from_config(config, *backend);
  };
  context_ = std::make_shared<vault::VaultContext>(
      vault::VaultContext{*env.state->settings, *env.keyguard, *env.device_keys, std::move(factory),
                          sync::clip_store_dir(*env.folders), *env.folders, *env.clock, *confirm_, *services_});
  context_->recent_errors = env.state->runtime->recent_errors;
  if (platform::Clipboard* clipboard = env.clipboard)
    context_->own_copy = [clipboard, runtime = env.state->runtime](std::string_view text) {
      return general::clipboard_write_own_text(*clipboard, runtime->own_copy_text, text);
    };
  service_ = std::make_shared<vault::VaultService>(context_);
  services_->jobs_from(service_.get());
}

}  // namespace kst::desktop::app
