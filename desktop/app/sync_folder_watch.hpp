#pragma once
// The files of a sync folder that other devices write and an open window shows, watched: the
// vault file (the trusted devices) and this device's offer box (the files other devices left for
// it). Without a watch the window reads them again on the page's clock. Only a folder on a disk of
// this computer can be watched (its every change reaches this kernel); with a folder over the
// network, or a WebDAV server for the vault, the `hears_*` answers are false and the readers keep
// their clock. The watch follows the settings' sync location and device id.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/change_bell.hpp"
#include "core/base/result.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/dir_watch.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

// The local folder whose vault the trusted-device list reads: none with a WebDAV location, with a
// method this version does not know, or with no folder.
std::optional<std::filesystem::path> vault_file_folder(const settings::AppConfig& config);

class SyncFolderWatch {
 public:
  static Result<std::unique_ptr<SyncFolderWatch>> start(settings::SettingsStore& settings,
                                                        platform::ThreadLauncher& threads);
  ~SyncFolderWatch();  // stops the thread
  SyncFolderWatch(const SyncFolderWatch&) = delete;
  SyncFolderWatch& operator=(const SyncFolderWatch&) = delete;

  // Rung when the vault file changed, and whenever the watch (re)starts on a location.
  const std::shared_ptr<ChangeBell>& vault_changes() const { return vault_changes_; }
  bool hears_every_vault_change() const { return hears_vault_.load(); }
  // Rung when a name in this device's offer box (or the folders above it) came, went or was
  // written, and whenever the watch (re)starts. Every change is heard where the folder is watched,
  // and where there is no sync folder (no offer box is read).
  const std::shared_ptr<ChangeBell>& offer_changes() const { return offer_changes_; }
  bool hears_every_offer_change() const { return hears_offers_.load(); }

 private:
  explicit SyncFolderWatch(settings::SettingsStore& settings) : settings_(settings) {}
  void run();
  // Sleeps until the settings change or the stop; false at the stop.
  bool wait_for_settings(std::uint64_t seen, std::optional<std::chrono::steady_clock::duration> at_most);
  // Both hearings set, each bell rung where its hearing moved.
  void hear(bool vault, bool offers);

  settings::SettingsStore& settings_;
  const std::shared_ptr<ChangeBell> vault_changes_ = std::make_shared<ChangeBell>();
  const std::shared_ptr<ChangeBell> offer_changes_ = std::make_shared<ChangeBell>();
  std::atomic<bool> hears_vault_{false};
  std::atomic<bool> hears_offers_{false};
  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;                  // m_
  std::uint64_t settings_changes_ = 0;     // m_
  platform::DirWatch* waiting_ = nullptr;  // m_; the watch the thread waits on
  settings::SettingsStore::Subscription subscription_;
  std::unique_ptr<platform::ThreadHandle> thread_;
};

}  // namespace kst::desktop::app
