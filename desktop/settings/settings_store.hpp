#pragma once
// config.json on disk and the one in-memory settings record.
//
// `ConfigFile` is the file of one settings folder together with the lock every write of it takes,
// so a load-change-save of the file never interleaves with another write through the same object.
// The store owns the `ConfigFile` of its folder; routines that write the file while a store exists
// go through `SettingsStore::file()`. The free functions below each take a `ConfigFile` of their
// own for one call: they are for start-up, before any store exists.
//
// The store keeps the record as an immutable snapshot. Readers take the snapshot and never wait
// for a writer (a save fsyncs the file and its folder). Writers take the one settings lock, change
// a copy, save it while still holding the lock, publish the copy and then tell the subscribers.
// The vault's recorders (the self-heal notice, the device identity time) write through the store
// too, so the in-memory record learns of their change and no later save writes over it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "desktop/settings/app_config_fwd.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::settings {

struct SelfHealRecord;

// The settings folder (created when missing); fails with "no platform config directory".
Result<std::filesystem::path> config_dir(const platform::KnownFolders& folders);

class ConfigFile {
 public:
  explicit ConfigFile(const platform::KnownFolders& folders) : folders_(folders) {}
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  // Reads config.json. A first run creates the file with the first-run record; a loaded record
  // has "startup" update checks turned into "hourly" and an empty telemetry id replaced, and is
  // then saved again. A file that exists but cannot be read or decoded is an error (the shell
  // ends with exit code 1 on it).
  Result<AppConfig> load();
  // Writes the whole record. When the record's `device_identity_created_at` is 0 or it has no
  // `pending_selfheal`, the values stored in the current file (read as the load reads it) are kept
  // in what is written; a file that cannot be read leaves the record's own values, and the reason
  // is logged. The record itself is never changed.
  Status save(const AppConfig& config);
  // Removes `pending_selfheal` from the file, without the merge of save.
  Status clear_pending_selfheal();
  // Writes the record exactly as it is, without the merge of save: for a reset, whose fresh
  // record must not inherit the old identity time or self-repair notice.
  Status replace_unmerged(const AppConfig& config);

  const platform::KnownFolders& folders() const { return folders_; }

 private:
  const platform::KnownFolders& folders_;
  std::mutex lock_;
};

class SettingsStore {
 public:
  using Snapshot = std::shared_ptr<const AppConfig>;
  // Called after each successful save with the record as saved before and as saved now. It runs
  // on the writer's thread while the settings lock is held, so subscribers see the saves in their
  // order; a subscriber may read snapshots but must not change the settings or unsubscribe.
  using Subscriber = std::function<void(const AppConfig& before, const AppConfig& after)>;
  // Asked before each save of a change with the record as it is and as it would be; an error
  // refuses the change: nothing is saved or published and the change answers that error. It runs
  // under the settings lock, like a subscriber.
  using Verifier = std::function<Status(const AppConfig& before, const AppConfig& after)>;

  // Ends its subscription when destroyed; it must not outlive the store.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& o) noexcept;
    Subscription& operator=(Subscription&& o) noexcept;
    ~Subscription();

   private:
    friend class SettingsStore;
    Subscription(SettingsStore* store, std::uint64_t id) : store_(store), id_(id) {}
    SettingsStore* store_ = nullptr;
    std::uint64_t id_ = 0;
  };

  SettingsStore(const platform::KnownFolders& folders, AppConfig loaded);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Loads config.json (ConfigFile::load) into a new store.
  static Result<std::unique_ptr<SettingsStore>> open(const platform::KnownFolders& folders);
  // What the shell does at start-up, before anything else touches the program's folders: makes
  // the config, data and state folders owner-only and removes the temporaries that killed writers
  // left there over an hour before (private_folders_prepare), then opens the store, or logs
  // "error: load config: <error>" and answers nothing, after which the process ends with exit code 1.
  static std::unique_ptr<SettingsStore> open_at_startup(const platform::KnownFolders& folders, const Clock& clock);

  // The current record, which nothing changes any more. Never waits for a writer's save.
  Snapshot snapshot() const;
  AppConfig copy() const;

  // Applies `edit` to a copy of the record, asks the verifiers and saves it under the settings
  // lock. A refused change is dropped; one whose save fails stays in memory (the next successful
  // save writes it); subscribers hear of it only after a successful save.
  Status change(const std::function<void(AppConfig&)>& edit);
  // The same, but `edit` may decline by answering false: then nothing changes or is saved, and
  // the answer is success. `edit` runs under the settings lock, so it may consult the system
  // (register a shortcut) without another writer slipping in between.
  Status change_if(const std::function<bool(AppConfig&)>& edit);
  // Copy, save, then commit: the change takes effect only once it is saved, so a failed save
  // leaves the record in memory as it was.
  Status change_saved(const std::function<void(AppConfig&)>& edit);

  [[nodiscard]] Subscription subscribe(Subscriber subscriber);
  [[nodiscard]] Subscription verify(Verifier verifier);

  // The vault's recorders.
  Status record_selfheal_notice(SelfHealRecord notice);
  Status record_identity_created_at(std::uint64_t at_ms);
  // Clears the notice in memory (without a save of the record) and then in the file.
  Status clear_selfheal_notice();
  // Makes `fresh` the record and writes it without the save merge (ConfigFile::replace_unmerged).
  // The record stays in memory when the write fails.
  Status replace_unmerged(AppConfig fresh);

  // The file of this store, for routines that write it directly while the store exists.
  ConfigFile& file() { return file_; }
  const platform::KnownFolders& folders() const { return file_.folders(); }

 private:
  // Under writer_: makes `next` the record and, when `saved` is true, the saved one, telling the
  // subscribers.
  Status apply(const std::function<bool(AppConfig&)>& edit, bool only_when_saved);
  void publish(Snapshot next, bool saved);
  void unsubscribe(std::uint64_t id);

  ConfigFile file_;
  std::mutex writer_;                // the settings lock: one writer at a time, held through save and notify
  mutable std::mutex current_lock_;  // guards only the pointer below, never held across work
  Snapshot current_;
  Snapshot saved_;                                   // as last saved (writer_)
  std::map<std::uint64_t, Subscriber> subscribers_;  // writer_
  std::map<std::uint64_t, Verifier> verifiers_;      // writer_
  std::uint64_t next_subscriber_ = 1;
};

}  // namespace kst::desktop::settings
