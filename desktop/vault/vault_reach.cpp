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

namespace {

// The ledger lives in history.db; a device without one has nothing to clear (and none is made).
std::shared_ptr<kst::history::PendingDeletesDb> pending_deletes_open(const platform::KnownFolders* folders) {
  auto data = folders ? folders->data_dir() : std::nullopt;
  if (!data) return nullptr;
  const auto path = *data / "history.db";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return nullptr;
  auto ledger = kst::history::open_pending_deletes_ledger(path);
  if (!ledger) {
    log_line("warn: the deletion ledger could not be opened to clear it: " + ledger.error().to_string());
    return nullptr;
  }
  return std::move(ledger).value();
}

}  // namespace

void VaultReach::pending_deletes_clear() {
  if (auto ledger = pending_deletes_open(parts_.folders)) kst::history::pending_deletes_clear_all(*ledger);
}

void VaultReach::pending_deletes_clear_peers(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  if (auto ledger = pending_deletes_open(parts_.folders))
    for (const auto& id : ids) kst::history::pending_deletes_clear_peer(*ledger, id);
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
