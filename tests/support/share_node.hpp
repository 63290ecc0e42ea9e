#pragma once
// One device's Shared files runtime outside the program, for tests: its own settings (the other
// devices it trusts, its share), its transfer list, the events it sends to the pages, and a
// Downloads folder, all under one folder. The in-process runtime tests and the namespace test's
// node program build their devices with it.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto/key.hpp"
#include "desktop/shared_files/share_runtime.hpp"

namespace kst::test {

struct ShareNodeSpec {
  std::filesystem::path home;  // created; settings, the transfer list and Downloads live here
  crypto::Key32 device_secret;
  crypto::Key32 vault_key;
  std::string device_name;
  std::vector<std::pair<std::string, std::string>> trusted;  // the other devices: key, name
  std::shared_ptr<platform::MdnsResponder> mdns;             // none: no discovery
  std::optional<desktop::shared_files::RelayCredentials> relay;
  std::uint16_t port = 0;  // 0: a port the system chooses
};

class ShareNode {
 public:
  explicit ShareNode(ShareNodeSpec spec);
  ~ShareNode();
  ShareNode(const ShareNode&) = delete;
  ShareNode& operator=(const ShareNode&) = delete;

  desktop::shared_files::ShareRuntime& runtime() { return *runtime_; }
  desktop::transfers::TransferBook& book() { return *book_; }
  desktop::settings::SettingsStore& settings() { return *settings_; }
  const std::string& key() const { return runtime_->own_key(); }
  std::filesystem::path downloads() const { return home_ / "Downloads"; }
  // Where a vault copy (vault_backup_save) makes the vault's devices the trusted ones.
  std::filesystem::path config_dir() const { return home_ / "config"; }
  // Every event so far: (name, payload).
  std::vector<std::pair<std::string, std::string>> events() const;
  // Called for each event as it is sent (on the sending thread).
  void on_event(std::function<void(std::string_view, std::string_view)> hook);

  // Shares `folder` under `name`, with internet access when asked, and turns sharing on.
  Status share(const std::filesystem::path& folder, const std::string& name, bool internet);
  // Waits until a transfer of this id has ended; its last row.
  std::optional<desktop::transfers::FilesendTransfer> wait_finished(const std::string& id,
                                                                    std::chrono::milliseconds timeout);

 private:
  std::filesystem::path home_;
  std::unique_ptr<platform::KnownFolders> folders_;
  std::shared_ptr<desktop::settings::SettingsStore> settings_;
  std::unique_ptr<desktop::transfers::TransferBook> book_;
  mutable std::mutex events_m_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::function<void(std::string_view, std::string_view)> hook_;
  std::shared_ptr<desktop::shared_files::ShareRuntime> runtime_;
};

// A fresh device secret (an X25519 key) for a test device.
crypto::Key32 share_node_secret(std::uint8_t fill);
// Its key as other devices know it.
std::string share_node_key(const crypto::Key32& secret);

}  // namespace kst::test
