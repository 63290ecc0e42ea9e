#pragma once
// config.json on disk and the one in-memory settings record.
//
// The file functions (load, save, clear the notice) are what the shell calls at start-up and what
// routines without the in-memory record use. Every write of the file, whoever makes it, happens
// under one process-wide file lock, so a load-change-save of the file never interleaves with
// another write. The store owns the in-memory record behind the settings lock: a change takes the
// lock, sets the fields, saves the whole record while still holding it, and only then releases
// it. Writers that record something into the file on their own (the self-heal notice, the device
// identity time) go through the store too, so the in-memory record learns of their change and no
// later save writes over it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::settings {

// The settings folder (created when missing); fails with "no platform config directory".
Result<std::filesystem::path> config_dir(const platform::KnownFolders& folders);

// Reads config.json. A first run creates the file with the first-run record; a loaded record
// has "startup" update checks turned into "hourly" and an empty telemetry id replaced, and is
// then saved again. A file that exists but cannot be read or decoded is an error (the shell
// ends with exit code 1 on it).
Result<AppConfig> app_config_load(const platform::KnownFolders& folders);

// Writes the whole record. When the record's `device_identity_created_at` is 0 or it has no
// `pending_selfheal`, the values stored in the current file (read as plain JSON) are kept in what
// is written; the record itself is never changed.
Status app_config_save(const platform::KnownFolders& folders, const AppConfig& config);

// Removes `pending_selfheal` from the file, without the merge of app_config_save.
Status app_config_clear_pending_selfheal(const platform::KnownFolders& folders);

// Loads the file, changes it and saves it, all under the file lock: for routines that run where no
// store exists yet. Where a store exists, use its change functions instead.
Status app_config_modify_file(const platform::KnownFolders& folders, const std::function<void(AppConfig&)>& change);

class SettingsStore {
 public:
  using Lock = Guarded<AppConfig>::Lock;

  SettingsStore(const platform::KnownFolders& folders, AppConfig loaded);

  // Loads config.json (app_config_load) into a new store.
  static Result<std::unique_ptr<SettingsStore>> open(const platform::KnownFolders& folders);

  // The settings lock. Hold it only to read a field, take a copy, or change and save.
  Lock lock() { return record_.lock(); }
  // Saves the record held under `lock`.
  Status save(Lock& lock);
  // A deep copy, taken under the lock.
  AppConfig copy();
  // Takes the lock, applies `change`, saves; the change stays in memory if the save fails.
  Status change(const std::function<void(AppConfig&)>& change);

  // The vault's recorders.
  Status record_selfheal_notice(SelfHealRecord notice);
  Status record_identity_created_at(std::uint64_t at_ms);
  // Clears the notice in memory (without a save of the record) and then in the file.
  Status clear_selfheal_notice();

  const platform::KnownFolders& folders() const { return folders_; }

  // What the shell does at start-up: open the store, or log "error: load config: <error>" and
  // answer nothing, after which the process ends with exit code 1.
  static std::unique_ptr<SettingsStore> open_at_startup(const platform::KnownFolders& folders);

 private:
  const platform::KnownFolders& folders_;
  Guarded<AppConfig> record_;
};

}  // namespace kst::desktop::settings
