/*
 * Keeps the settings record in memory and in config.json in step. The three change methods meet in
 * apply, which edits a copy, asks the verifiers, saves and publishes; a reset and the clearing of
 * the notice go to the file their own way and ask no verifier. Locks are taken in one order: the
 * writer lock first, then either the file's lock or, briefly, the one around the current pointer.
 * After a failed save the current record can be ahead of the saved one.
 */
#include "desktop/settings/settings_store.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/format/file_read.hpp"
#include "core/format/private_folder.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::settings {

namespace {

constexpr const char* kConfigFileName = "config.json";

// The whole file (at most a few MiB), nullopt when it does not exist, or the failure.
Result<std::optional<std::string>> read_whole(const std::filesystem::path& path) {
  KST_TRY(auto bytes, format::file_read_bounded(path, format::kSmallDocumentMax));
  if (!bytes) return std::optional<std::string>();
  return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
}

// The record as the load reads it, for the merge of a save: none when there is no file, else the
// record or why it cannot be read.
Result<std::optional<AppConfig>> stored_record(const std::filesystem::path& path) {
  KST_TRY(auto bytes, read_whole(path));
  if (!bytes) return std::optional<AppConfig>();
  KST_TRY(AppConfig stored, deserialize_settings(*bytes));
  return std::optional<AppConfig>(std::move(stored));
}

// The caller holds the file's lock. A zero identity time and an absent notice count as unknown and
// are filled from the file: with 0 in memory and 1700 in the file, 1700 is written. An ordinary
// save therefore cannot erase either value, which is why clearing and resetting write directly.
Status save_unlocked(const std::filesystem::path& dir, const AppConfig& config) {
  const auto path = dir / kConfigFileName;
  const bool need_time = config.device_identity_created_at == 0;
  const bool need_notice = !config.pending_selfheal.has_value();
  // With both values known there is nothing to merge, so the file is not read first.
  if (!need_time && !need_notice) return app_config_write_file(path, config);
  auto stored = stored_record(path);
  if (!stored) {
    // Writing goes on: what the file held cannot be told apart from damage, and the record in
    // memory is what this program last knew.
    log_line("warn: config.json not read before the save, keeping the values held in memory: " +
             stored.error().message());
    return app_config_write_file(path, config);
  }
  if (!stored.value()) return app_config_write_file(path, config);
  const AppConfig& file = *stored.value();
  const bool take_time = need_time && file.device_identity_created_at != 0;
  const bool take_notice = need_notice && file.pending_selfheal.has_value();
  if (!take_time && !take_notice) return app_config_write_file(path, config);
  AppConfig merged = config;
  if (take_time) merged.device_identity_created_at = file.device_identity_created_at;
  if (take_notice) merged.pending_selfheal = file.pending_selfheal;
  return app_config_write_file(path, merged);
}

Result<AppConfig> load_unlocked(const platform::KnownFolders& folders) {
  KST_TRY(auto dir, config_dir(folders));
  KST_TRY(auto bytes, read_whole(dir / kConfigFileName));
  if (!bytes) {
    KST_TRY(AppConfig fresh, app_config_default());
    // A first record that cannot be written fails the load, so the caller never runs on settings
    // that were not stored.
    KST_TRY_STATUS(save_unlocked(dir, fresh));
    return fresh;
  }
  KST_TRY(AppConfig config, deserialize_settings(*bytes));
  bool changed = false;
  if (config.update_frequency == "startup") {
    config.update_frequency = default_update_frequency();
    changed = true;
  }
  if (config.telemetry_id.empty()) {
    KST_TRY(config.telemetry_id, telemetry_id_generate());
    changed = true;
  }
  // Both repairs share one save, and a file that needs neither is not rewritten. A failure here
  // fails the load too.
  if (changed) KST_TRY_STATUS(save_unlocked(dir, config));
  return config;
}

}  // namespace

Result<std::filesystem::path> config_dir(const platform::KnownFolders& folders) {
  auto dir = folders.config_dir();
  if (!dir) return Error("no platform config directory");
  // This runs on each load and save, so a folder removed in the meantime is created again.
  KST_TRY_STATUS(format::private_folder_create(*dir));
  return *dir;
}

Result<AppConfig> ConfigFile::load() {
  std::lock_guard l(lock_);
  return load_unlocked(folders_);
}

Status ConfigFile::save(const AppConfig& config) {
  std::lock_guard l(lock_);
  KST_TRY(auto dir, config_dir(folders_));
  return save_unlocked(dir, config);
}

Status ConfigFile::replace_unmerged(const AppConfig& config) {
  std::lock_guard l(lock_);
  KST_TRY(auto dir, config_dir(folders_));
  return app_config_write_file(dir / kConfigFileName, config);
}

Status ConfigFile::clear_pending_selfheal() {
  std::lock_guard l(lock_);
  KST_TRY(auto dir, config_dir(folders_));
  // load() would take the same non-recursive lock a second time, hence the unlocked form.
  KST_TRY(AppConfig config, load_unlocked(folders_));
  if (!config.pending_selfheal) return {};
  config.pending_selfheal.reset();
  // save_unlocked would find the notice still in the file and put it back.
  return app_config_write_file(dir / kConfigFileName, config);
}

// The source is left without a store, so its destructor ends nothing and the subscription is ended
// once.
SettingsStore::Subscription::Subscription(Subscription&& o) noexcept
    : store_(std::exchange(o.store_, nullptr)), id_(o.id_) {}

SettingsStore::Subscription& SettingsStore::Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    // The subscription held so far ends before the new one is taken over; without this it would
    // stay registered with no handle to end it.
    if (store_) store_->unsubscribe(id_);
    store_ = std::exchange(o.store_, nullptr);
    id_ = o.id_;
  }
  return *this;
}

SettingsStore::Subscription::~Subscription() {
  if (store_) store_->unsubscribe(id_);
}

// The loaded record counts as already saved. saved_ copies current_, so current_ must stay
// declared before it.
SettingsStore::SettingsStore(const platform::KnownFolders& folders, AppConfig loaded)
    : file_(folders), current_(std::make_shared<const AppConfig>(std::move(loaded))), saved_(current_) {}

Result<std::unique_ptr<SettingsStore>> SettingsStore::open(const platform::KnownFolders& folders) {
  // The store comes first, with an empty record, so that the load goes through its own file
  // object. The pointers can be set without a lock because no one else has the store yet; a failed
  // load destroys it.
  auto store = std::make_unique<SettingsStore>(folders, AppConfig{});
  KST_TRY(AppConfig loaded, store->file_.load());
  store->current_ = std::make_shared<const AppConfig>(std::move(loaded));
  store->saved_ = store->current_;
  return store;
}

std::unique_ptr<SettingsStore> SettingsStore::open_at_startup(const platform::KnownFolders& folders,
                                                              const Clock& clock) {
  std::vector<std::filesystem::path> own;
  for (auto dir : {folders.config_dir(), folders.data_dir(), folders.state_dir()})
    if (dir) own.push_back(std::move(*dir));
  // This comes before the open because the open may already create config.json in one of these
  // folders.
  format::private_folders_prepare(own, clock.wall_ms());
  auto store = open(folders);
  if (!store) {
    log_line("error: load config: " + store.error().to_string());
    return nullptr;
  }
  return std::move(store).value();
}

// The lock covers just the copy of the pointer. A reader's snapshot keeps its record alive after a
// later change replaces it.
SettingsStore::Snapshot SettingsStore::snapshot() const {
  std::lock_guard l(current_lock_);
  return current_;
}

AppConfig SettingsStore::copy() const { return *snapshot(); }

Status SettingsStore::replace_unmerged(AppConfig fresh) {
  std::lock_guard w(writer_);
  auto next = std::make_shared<AppConfig>(std::move(fresh));
  Status st = file_.replace_unmerged(*next);
  // The fresh record is published even when the write failed, but subscribers are told only of a
  // successful one.
  publish(std::move(next), st.ok());
  return st;
}

Status SettingsStore::change(const std::function<void(AppConfig&)>& edit) {
  return change_if([&](AppConfig& c) {
    edit(c);
    return true;
  });
}

Status SettingsStore::change_if(const std::function<bool(AppConfig&)>& edit) { return apply(edit, false); }

Status SettingsStore::change_saved(const std::function<void(AppConfig&)>& edit) {
  return apply(
      [&](AppConfig& c) {
        edit(c);
        return true;
      },
      true);
}

Status SettingsStore::apply(const std::function<bool(AppConfig&)>& edit, bool only_when_saved) {
  std::lock_guard w(writer_);
  // Holding the writer lock keeps this the current record until the end, so no other change is
  // lost between the copy and the publish.
  const Snapshot before = snapshot();
  auto next = std::make_shared<AppConfig>(*before);
  if (!edit(*next)) return {};
  // Verifiers run in the order they were registered, and the first refusal ends the change with
  // the copy discarded.
  for (const auto& [id, verifier] : verifiers_)
    if (Status ok = verifier(*before, *next); !ok) return ok;
  Status st = file_.save(*next);
  if (!st.ok() && only_when_saved) return st;
  publish(std::move(next), st.ok());
  return st;
}

void SettingsStore::publish(Snapshot next, bool saved) {
  {
    // The block releases this lock before the subscribers run, since they may take snapshots,
    // which need it.
    std::lock_guard l(current_lock_);
    current_ = next;
  }
  if (!saved) return;
  // Subscribers compare with the last saved record, not the last current one. If A is saved, the
  // save of B fails and the save of C succeeds, they get A and C, while the verifiers of the last
  // change saw B and C.
  Snapshot before = std::exchange(saved_, std::move(next));
  for (auto& [id, subscriber] : subscribers_) subscriber(*before, *saved_);
}

SettingsStore::Subscription SettingsStore::subscribe(Subscriber subscriber) {
  std::lock_guard w(writer_);
  // Subscribers and verifiers draw ids from one counter, so an id is in just one of the maps and
  // unsubscribe can erase it from both.
  const std::uint64_t id = next_subscriber_++;
  subscribers_.emplace(id, std::move(subscriber));
  return Subscription(this, id);
}

SettingsStore::Subscription SettingsStore::verify(Verifier verifier) {
  std::lock_guard w(writer_);
  const std::uint64_t id = next_subscriber_++;
  verifiers_.emplace(id, std::move(verifier));
  return Subscription(this, id);
}

// Waits for a running change to finish, so once it returns the callback is not called again.
// Called from inside a callback, it would wait for its own thread.
void SettingsStore::unsubscribe(std::uint64_t id) {
  std::lock_guard w(writer_);
  subscribers_.erase(id);
  verifiers_.erase(id);
}

Status SettingsStore::record_selfheal_notice(SelfHealRecord notice) {
  // Moving out of the captured notice works because apply runs the edit once at most.
  return change([&](AppConfig& c) { c.pending_selfheal = std::move(notice); });
}

Status SettingsStore::record_identity_created_at(std::uint64_t at_ms) {
  return change([&](AppConfig& c) { c.device_identity_created_at = at_ms; });
}

Status SettingsStore::clear_selfheal_notice() {
  std::lock_guard w(writer_);
  // Not done through change, whose save would merge the notice back from the file. Memory loses
  // the notice even when the file could not be written.
  auto next = std::make_shared<AppConfig>(*snapshot());
  next->pending_selfheal.reset();
  Status st = file_.clear_pending_selfheal();
  publish(std::move(next), st.ok());
  return st;
}

}  // namespace kst::desktop::settings
