#pragma once
// What the vault commands work with: the settings, this device's keys, the sync location, the
// program's folders and the clock, plus two seams to parts that live elsewhere — the native
// confirmation dialog, and the services a reset or a device removal stops, clears and restarts.
// The vault service makes the real ones (vault_service.hpp, vault_reach.hpp); tests hand in fakes.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/storage/sync_backend.hpp"
#include "desktop/diagnostics/recent_errors.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "desktop/keyguard/keyguard.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::vault {

class VaultSelfHealer;

// A native question with Cancel and a button named for its action (`accept`). True for that
// button; false for Cancel or a closed box; an error when no box could be shown.
class ConfirmDialog {
 public:
  virtual ~ConfirmDialog() = default;
  virtual Result<bool> confirm(std::string_view title, std::string_view text, std::string_view accept) = 0;
};

// The parts of the running program the vault commands stop, clear or start again.
class VaultServices {
 public:
  virtual ~VaultServices() = default;
  // Starts the sync engine from the saved settings: true when it runs.
  virtual Result<bool> start_sync_engine() = 0;
  // Shared files, the sync engine and the LAN mesh, stopped in place.
  virtual void stop_background_services() = 0;
  // The sync engine and the LAN mesh, which the next start_sync_engine brings back.
  virtual void stop_sync_engine() = 0;
  // Asks every running file transfer and shared-files download to stop and waits for them
  // (about 10 s at most). False when some still run: then nothing has been cleared. True: the
  // account and file-send credentials and the transfer, contact and LAN state are cleared, and
  // the vault-trust notice with them.
  virtual bool stop_transfers_and_clear_state() = 0;
  // The folder-sync job scheduler.
  virtual void stop_jobs_scheduler() = 0;
  virtual Status start_jobs_scheduler() = 0;
  // The usage database: closed before the data folder goes, opened again afterwards.
  virtual void close_usage_store() = 0;
  virtual void reopen_usage_store(std::string_view device_id) = 0;
  // The peer book, the mesh membership journal and the pending-deletes ledger.
  virtual Status peer_book_clear() = 0;
  virtual Status membership_journal_delete() = 0;
  virtual void pending_deletes_clear() = 0;
  // The pending deletions owed to these mesh ids, from the ledger itself: no journal is needed.
  virtual void pending_deletes_clear_peers(const std::vector<std::string>& ids) = 0;
  // Takes the device with this key (device_pub text) out of the LAN mesh: its mesh ids leave the
  // membership, the trusted list, the peer book and the deletion ledger, and the running mesh is
  // told. True when at least one of its ids is no longer a member.
  virtual bool mesh_remove_device(std::string_view device_pub) = 0;
};

// The sync location the settings name (folder or WebDAV, its password from the credential store);
// `prepared` also makes the location's folders exist. The application hands in the sync module's
// builders.
using VaultBackendFactory =
    std::function<Result<std::shared_ptr<storage::SyncBackend>>(const settings::AppConfig&, bool prepared)>;

struct VaultContext {
  settings::SettingsStore& settings;
  keyguard::Keyguard& keyguard;
  keyguard::DeviceKeys& device_keys;
  VaultBackendFactory backend;
  std::optional<std::filesystem::path> clip_store_dir;  // the local clip store's folder; none: no data folder
  const platform::KnownFolders& folders;
  const Clock& clock;
  ConfirmDialog& dialog;
  VaultServices& services;
  VaultSelfHealer* self_heal = nullptr;  // the self-heal commands; none: they answer that it is not there
  // Puts a text on the system clipboard as the program's own copy (the sync loop does not capture
  // it); empty: this program has no clipboard.
  std::function<Status(std::string_view)> own_copy;
  // Where a failed set-up step is listed for the diagnostics; none: it is only logged.
  std::shared_ptr<diagnostics::RecentErrors> recent_errors;
  // Anonymous telemetry (a finished set-up with its sync method); none: nothing is sent.
  std::function<void(std::string_view event, std::string_view detail)> telemetry_event;
};

}  // namespace kst::desktop::vault
