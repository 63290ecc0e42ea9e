#include "desktop/vault/vault_reach.hpp"

#include <filesystem>
#include <string>

#include "core/base/log.hpp"
#include "core/history/pending_deletes.hpp"
#include "desktop/vault/vault_service.hpp"

namespace kst::desktop::vault {
namespace {

constexpr std::string_view kNoLanCommands = "the LAN commands are not part of this session";

}  // namespace

Result<bool> VaultReach::start_sync_engine() {
  if (!parts_.engine) return Error("the sync engine is not part of this session");
  return parts_.engine->start_sync_engine();
}

void VaultReach::stop_background_services() {
  if (parts_.program) parts_.program->stop_background_services();
  // The shared stop posted the shutdown; the engine's stop joins the "sync" thread and drops it.
  stop_sync_engine();
}

void VaultReach::stop_sync_engine() {
  if (parts_.engine) parts_.engine->stop_sync_engine();
}

bool VaultReach::stop_transfers_and_clear_state() {
  return parts_.program && parts_.program->stop_transfers_and_clear_state();
}

void VaultReach::stop_jobs_scheduler() {
  if (parts_.jobs) parts_.jobs->stop();
}

Status VaultReach::start_jobs_scheduler() {
  if (!parts_.jobs) return Error("the folder sync scheduler is not part of this session");
  return parts_.jobs->start();
}

void VaultReach::close_usage_store() {
  if (parts_.usage) parts_.usage->close_store();
}

void VaultReach::reopen_usage_store(std::string_view device_id) {
  if (parts_.usage) parts_.usage->reopen_store(device_id);
}

Status VaultReach::peer_book_clear() {
  if (!parts_.mesh) return Error(std::string(kNoLanCommands));
  return parts_.mesh->peer_book_clear();
}

Status VaultReach::membership_journal_delete() {
  if (!parts_.mesh) return Error(std::string(kNoLanCommands));
  return parts_.mesh->membership_journal_delete();
}

// The ledger lives in history.db; a device without one has nothing to clear (and none is made).
void VaultReach::pending_deletes_clear() {
  auto data = parts_.folders ? parts_.folders->data_dir() : std::nullopt;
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

// The LAN commands hold the journal, the peer book and the running mesh; without them nothing of
// the mesh can be changed.
bool VaultReach::mesh_remove_device(std::string_view device_pub) {
  if (!parts_.mesh) {
    log_line("warn: the LAN commands are not running; the removed device stays in the LAN mesh");
    return false;
  }
  return parts_.mesh->mesh_remove_device(device_pub);
}

}  // namespace kst::desktop::vault
