#include "desktop/app/vault_file_watch.hpp"

#include <sys/stat.h>

#include <array>
#include <system_error>
#include <utility>

#include "core/format/sync_method.hpp"
#include "core/vault/sync_folder.hpp"
#include "desktop/app/named_threads.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::app {

namespace {

// A folder that cannot be watched yet (not made yet, say) is tried again this often.
constexpr auto kRetryWatch = std::chrono::seconds(60);

using FileStamp = std::array<std::int64_t, 4>;

// A vault is written to a new file put in place, so its inode moves with each write.
FileStamp file_stamp(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {-1, 0, 0, 0};
  return {static_cast<std::int64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// Both places a vault is read from: the folder's own and the older one under "kestralon".
std::array<FileStamp, 2> vault_stamps(const kst::vault::SyncFolder& folder) {
  return {file_stamp(folder.vault), file_stamp(folder.legacy_vault)};
}

}  // namespace

std::optional<std::filesystem::path> vault_file_folder(const settings::AppConfig& config) {
  const auto method = format::sync_method_in_force(config.sync_mode, config.webdav_url);
  if (!method || !format::sync_method_is_folder(*method)) return std::nullopt;
  return config.sync_root;
}

Result<std::unique_ptr<VaultFileWatch>> VaultFileWatch::start(settings::SettingsStore& settings,
                                                              platform::ThreadLauncher& threads) {
  std::unique_ptr<VaultFileWatch> w(new VaultFileWatch(settings));
  VaultFileWatch* self = w.get();
  w->subscription_ = settings.subscribe([self](const settings::AppConfig& before, const settings::AppConfig& after) {
    if (vault_file_folder(before) == vault_file_folder(after)) return;
    std::lock_guard l(self->m_);
    ++self->settings_changes_;
    if (self->waiting_) self->waiting_->interrupt();
    self->cv_.notify_all();
  });
  KST_TRY(w->thread_,
          threads.start({"vault-watch"}, [self] { run_guarded_thread("vault-watch", [self] { self->run(); }); }));
  return w;
}

VaultFileWatch::~VaultFileWatch() {
  subscription_ = {};
  {
    std::lock_guard l(m_);
    stopping_ = true;
    if (waiting_) waiting_->interrupt();
  }
  cv_.notify_all();
  if (thread_) thread_->join();
}

bool VaultFileWatch::wait_for_settings(std::uint64_t seen, std::optional<std::chrono::steady_clock::duration> at_most) {
  std::unique_lock l(m_);
  const auto moved = [&] { return stopping_ || settings_changes_ != seen; };
  if (at_most)
    cv_.wait_for(l, *at_most, moved);
  else
    cv_.wait(l, moved);
  return !stopping_;
}

void VaultFileWatch::run() {
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard l(m_);
      if (stopping_) return;
      seen = settings_changes_;
    }
    const std::optional<std::filesystem::path> root = vault_file_folder(settings_.copy());
    std::error_code ec;
    if (!root || !platform::dir_watch_sees_every_change(*root)) {
      // A server, or a folder another computer may write unseen: the reader keeps its clock.
      if (hears_.exchange(false)) changes_->ring();
      if (!wait_for_settings(seen,
                             root ? std::optional(std::chrono::steady_clock::duration(kRetryWatch)) : std::nullopt))
        return;
      continue;
    }
    const kst::vault::SyncFolder folder = kst::vault::sync_folder_paths(*root);
    std::vector<std::filesystem::path> dirs{folder.root};
    if (std::filesystem::is_directory(folder.legacy_vault.parent_path(), ec))
      dirs.push_back(folder.legacy_vault.parent_path());
    auto opened = platform::dir_watch_open(dirs);
    if (!opened.ok()) {
      if (hears_.exchange(false)) changes_->ring();
      if (!wait_for_settings(seen, kRetryWatch)) return;
      continue;
    }
    std::unique_ptr<platform::DirWatch> watch = std::move(opened).value();
    {
      std::lock_guard l(m_);
      if (stopping_) return;
      if (settings_changes_ != seen) continue;
      waiting_ = watch.get();
    }
    auto stamps = vault_stamps(folder);
    hears_.store(true);
    changes_->ring();  // whatever changed before the watch began is read once
    for (;;) {
      const platform::DirWatchWake woke = watch->wait(std::nullopt, true);
      if (woke == platform::DirWatchWake::kInterrupted) break;
      // Other names in the folder change too: only a new vault file is news.
      if (auto now = vault_stamps(folder); now != stamps) {
        stamps = now;
        changes_->ring();
      }
      if (!watch->watching() && !watch->rearm()) break;
      // The older place made meanwhile: watched from now on too.
      if (dirs.size() == 1 && std::filesystem::is_directory(folder.legacy_vault.parent_path(), ec)) break;
    }
    {
      std::lock_guard l(m_);
      waiting_ = nullptr;
    }
    if (hears_.exchange(false)) changes_->ring();
  }
}

}  // namespace kst::desktop::app
