#pragma once
// The vault file of a sync folder, watched: an open window lists the trusted devices from it, and
// other devices write it too, so without a watch the list is read again on the page's clock. Only
// a folder on a disk of this computer can be watched (its every change reaches this kernel); with
// a WebDAV server, a folder over the network or none, `hears_every_change()` is false and the
// reader keeps its clock. The watch follows the settings' sync location.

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

class VaultFileWatch {
 public:
  static Result<std::unique_ptr<VaultFileWatch>> start(settings::SettingsStore& settings,
                                                       platform::ThreadLauncher& threads);
  ~VaultFileWatch();  // stops the thread
  VaultFileWatch(const VaultFileWatch&) = delete;
  VaultFileWatch& operator=(const VaultFileWatch&) = delete;

  // Rung when the vault file changed, and whenever the watch (re)starts on a location.
  const std::shared_ptr<ChangeBell>& changes() const { return changes_; }
  bool hears_every_change() const { return hears_.load(); }

 private:
  explicit VaultFileWatch(settings::SettingsStore& settings) : settings_(settings) {}
  void run();
  // Sleeps until the settings change or the stop; false at the stop.
  bool wait_for_settings(std::uint64_t seen, std::optional<std::chrono::steady_clock::duration> at_most);

  settings::SettingsStore& settings_;
  const std::shared_ptr<ChangeBell> changes_ = std::make_shared<ChangeBell>();
  std::atomic<bool> hears_{false};
  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;                  // m_
  std::uint64_t settings_changes_ = 0;     // m_
  platform::DirWatch* waiting_ = nullptr;  // m_; the watch the thread waits on
  settings::SettingsStore::Subscription subscription_;
  std::unique_ptr<platform::ThreadHandle> thread_;
};

}  // namespace kst::desktop::app
