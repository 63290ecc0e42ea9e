#include "desktop/app/sync_folder_watch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "core/filesend/folder_offer.hpp"
#include "core/format/sync_method.hpp"
#include "core/vault/sync_folder.hpp"
#include "desktop/app/named_threads.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::app {

namespace {

namespace fs = std::filesystem;

// A folder that cannot be watched yet (not made yet, say) is tried again this often.
constexpr auto kRetryWatch = std::chrono::seconds(60);

using FileStamp = std::array<std::int64_t, 4>;

// A vault is written to a new file put in place, so its inode moves with each write.
FileStamp file_stamp(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {-1, 0, 0, 0};
  return {static_cast<std::int64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// Both places a vault is read from: the folder's own and the older one under "kestralon".
std::array<FileStamp, 2> vault_stamps(const kst::vault::SyncFolder& folder) {
  return {file_stamp(folder.vault), file_stamp(folder.legacy_vault)};
}

// What the watch follows in the settings.
struct Watched {
  std::optional<fs::path> root;  // the sync folder
  bool vault = false;            // the vault is read from it (not from a server)
  std::string device;
  friend bool operator==(const Watched&, const Watched&) = default;
};

Watched watched_of(const settings::AppConfig& config) {
  return {config.sync_root, vault_file_folder(config).has_value(), config.device_id};
}

// The folders to watch under `root` as they are now: the root (the vault and the "outbox" folder
// appear there), the older vault's folder, and the offer box with the folder above it, each once
// it exists. A folder made later is seen in the one above it, and the watch is made again.
std::vector<fs::path> watch_dirs(const kst::vault::SyncFolder& folder, const std::optional<fs::path>& box) {
  std::vector<fs::path> dirs{folder.root};
  std::error_code ec;
  if (fs::is_directory(folder.legacy_vault.parent_path(), ec)) dirs.push_back(folder.legacy_vault.parent_path());
  if (box) {
    if (fs::is_directory(box->parent_path(), ec)) dirs.push_back(box->parent_path());
    if (fs::is_directory(*box, ec)) dirs.push_back(*box);
  }
  return dirs;
}

// A burst of changes (a writer's new name, then its content; a folder, then the files in it) is
// one change: the folders are let go quiet this long, at most the longer time in all.
constexpr auto kSettle = std::chrono::milliseconds(250);
constexpr auto kSettleMost = std::chrono::seconds(2);

// Waits until the watch saw nothing for `kSettle`; false when interrupted.
bool settle(platform::DirWatch& watch) {
  const auto until = std::chrono::steady_clock::now() + kSettleMost;
  for (;;) {
    const auto quiet = std::min(until, std::chrono::steady_clock::now() + kSettle);
    const platform::DirWatchWake woke = watch.wait(quiet, true);
    if (woke == platform::DirWatchWake::kInterrupted) return false;
    if (woke == platform::DirWatchWake::kTimedOut || std::chrono::steady_clock::now() >= until) return true;
  }
}

}  // namespace

std::optional<fs::path> vault_file_folder(const settings::AppConfig& config) {
  const auto method = format::sync_method_in_force(config.sync_mode, config.webdav_url);
  if (!method || !format::sync_method_keeps_local_folder(*method)) return std::nullopt;
  return config.sync_root;
}

Result<std::unique_ptr<SyncFolderWatch>> SyncFolderWatch::start(settings::SettingsStore& settings,
                                                                platform::ThreadLauncher& threads) {
  std::unique_ptr<SyncFolderWatch> w(new SyncFolderWatch(settings));
  SyncFolderWatch* self = w.get();
  w->subscription_ = settings.subscribe([self](const settings::AppConfig& before, const settings::AppConfig& after) {
    if (watched_of(before) == watched_of(after)) return;
    std::lock_guard l(self->m_);
    ++self->settings_changes_;
    if (self->waiting_) self->waiting_->interrupt();
    self->cv_.notify_all();
  });
  KST_TRY(w->thread_,
          threads.start({"folder-watch"}, [self] { run_guarded_thread("folder-watch", [self] { self->run(); }); }));
  return w;
}

SyncFolderWatch::~SyncFolderWatch() {
  subscription_ = {};
  {
    std::lock_guard l(m_);
    stopping_ = true;
    if (waiting_) waiting_->interrupt();
  }
  cv_.notify_all();
  if (thread_) thread_->join();
}

bool SyncFolderWatch::wait_for_settings(std::uint64_t seen,
                                        std::optional<std::chrono::steady_clock::duration> at_most) {
  std::unique_lock l(m_);
  const auto moved = [&] { return stopping_ || settings_changes_ != seen; };
  if (at_most)
    cv_.wait_for(l, *at_most, moved);
  else
    cv_.wait(l, moved);
  return !stopping_;
}

void SyncFolderWatch::hear(bool vault, bool offers) {
  if (hears_vault_.exchange(vault) != vault) vault_changes_->ring();
  if (hears_offers_.exchange(offers) != offers) offer_changes_->ring();
}

void SyncFolderWatch::run() {
  // The first watch of a location rings both bells: whatever changed before it is read once. A
  // watch made again after a folder came or went rings once that change has settled.
  bool fresh = true;
  std::array<FileStamp, 2> stamps{};
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard l(m_);
      if (stopping_) return;
      seen = settings_changes_;
    }
    const Watched now = watched_of(settings_.copy());
    // Without a sync folder no offer box is read, so the offers' read has nothing to miss.
    if (!now.root || !platform::dir_watch_sees_every_change(*now.root)) {
      // A folder another computer may write unseen, or none yet: the readers keep their clock.
      hear(false, !now.root);
      fresh = true;
      if (!wait_for_settings(seen,
                             now.root ? std::optional(std::chrono::steady_clock::duration(kRetryWatch)) : std::nullopt))
        return;
      continue;
    }
    const kst::vault::SyncFolder folder = kst::vault::sync_folder_paths(*now.root);
    std::optional<fs::path> box;
    if (auto dir = kst::filesend::outbox_dir_for_device(*now.root, now.device); dir.ok()) box = std::move(dir).value();
    const std::vector<fs::path> dirs = watch_dirs(folder, box);
    auto opened = platform::dir_watch_open(dirs);
    if (!opened.ok()) {
      hear(false, false);
      fresh = true;
      if (!wait_for_settings(seen, kRetryWatch)) return;
      continue;
    }
    std::unique_ptr<platform::DirWatch> watch = std::move(opened).value();
    {
      std::lock_guard l(m_);
      if (stopping_) return;
      if (settings_changes_ != seen) {
        fresh = true;
        continue;
      }
      waiting_ = watch.get();
    }
    hear(now.vault, true);
    // Made again after a folder came or went: rung once that change has settled.
    bool interrupted = !fresh && !settle(*watch);
    if (!interrupted) {
      const auto moved = vault_stamps(folder);
      if (fresh || moved != stamps) vault_changes_->ring();
      stamps = moved;
      offer_changes_->ring();
      fresh = false;
      for (;;) {
        if (watch->wait(std::nullopt, true) == platform::DirWatchWake::kInterrupted || !settle(*watch)) {
          interrupted = true;
          break;
        }
        // A folder made or gone meanwhile (the offer box, the older vault's): watched anew.
        if ((!watch->watching() && !watch->rearm()) || watch_dirs(folder, box) != dirs) break;
        // Other names in the root change too: only a new vault file is the vault's news. An offer
        // may be written in place after its name came (a sync client filling it), so any change
        // in the box is the offers' news.
        if (auto now_stamps = vault_stamps(folder); now_stamps != stamps) {
          stamps = now_stamps;
          vault_changes_->ring();
        }
        offer_changes_->ring();
      }
    }
    {
      std::lock_guard l(m_);
      waiting_ = nullptr;
    }
    // The location moved, or the stop: the next watch starts afresh.
    if (interrupted) {
      hear(false, false);
      fresh = true;
    }
  }
}

}  // namespace kst::desktop::app
