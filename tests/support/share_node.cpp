/*
 * Wires a ShareRuntime to real threads, TCP and clock, but to folders, settings and a transfer
 * book of the test's own. Events from the runtime go into a mutex-guarded list and on to an
 * optional hook. Tests turn the share on through share() and follow a download by polling the
 * book, and the destructor stops the runtime before the members it uses go away.
 */
#include "tests/support/share_node.hpp"

#include <thread>

#include "core/base/encoding.hpp"
#include "core/crypto/x25519.hpp"
#include "core/shared_files/share_keys.hpp"
#include "core/vault/vault_backup.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/transfers/transfer_records.hpp"
#include "platform/memory/known_folders_memory.hpp"

namespace kst::test {

namespace fs = std::filesystem;
namespace sfd = desktop::shared_files;

// All 32 bytes get the same value, so a given `fill` yields the same key on every run, and two
// devices need different ones.
crypto::Key32 share_node_secret(std::uint8_t fill) {
  crypto::Key32 k;
  for (auto& b : k.bytes) b = fill;
  return k;
}

std::string share_node_key(const crypto::Key32& secret) {
  return base64_encode(crypto::x25519_public_key(crypto::key_view(secret)));
}

ShareNode::ShareNode(ShareNodeSpec spec) : home_(spec.home) {
  fs::create_directories(home_ / "config");
  fs::create_directories(home_ / "data");
  fs::create_directories(downloads());
  folders_ =
      platform::make_memory_known_folders({home_, home_ / "config", home_ / "data", downloads(), home_ / "state"});
  desktop::settings::AppConfig config;
  config.device_name = spec.device_name;
  for (const auto& [key, name] : spec.trusted) config.trusted_devices.push_back({name, name, key});
  settings_ = std::make_shared<desktop::settings::SettingsStore>(*folders_, std::move(config));
  book_ = std::make_unique<desktop::transfers::TransferBook>(fs::path(), system_clock(), nullptr);

  sfd::ShareRuntimeParts parts;
  parts.settings = settings_;
  parts.book = book_.get();
  parts.threads = &platform::linux_thread_launcher();
  parts.tcp = &platform::linux_tcp_network();
  parts.mdns = spec.mdns;
  parts.clock = &system_clock();
  // The event is stored before the hook runs, so the hook finds it in events(). The hook is copied
  // under the lock and called outside it, since events() and on_event() take the same
  // non-recursive mutex and would deadlock from inside the hook.
  parts.emit = [this](std::string_view event, std::string_view payload) {
    std::function<void(std::string_view, std::string_view)> hook;
    {
      std::lock_guard lock(events_m_);
      events_.emplace_back(event, payload);
      hook = hook_;
    }
    if (hook) hook(event, payload);
  };
  if (spec.relay) parts.relay = [relay = *spec.relay]() -> Result<sfd::RelayCredentials> { return relay; };
  // A vault copy a test writes into the config folder is read as the program reads its own.
  parts.vault_mark = [config = home_ / "config"] { return kst::vault::vault_backup_mark(config); };
  parts.vault_backup = [config = home_ / "config"] { return kst::vault::vault_backup_load(config); };
  parts.downloads_dir = downloads();
  parts.private_roots = {(home_ / "config").string(), (home_ / "data").string()};
  parts.port = spec.port;
  // The runtime gets the group key derived here from the vault key, not the vault key itself.
  sfd::HostKeys keys{std::move(spec.device_secret),
                     ::kst::shared_files::shared_group_key(crypto::key_view(spec.vault_key))};
  runtime_ = sfd::ShareRuntime::create(std::move(parts), std::move(keys));
}

ShareNode::~ShareNode() {
  if (runtime_) runtime_->stop();
}

std::vector<std::pair<std::string, std::string>> ShareNode::events() const {
  std::lock_guard lock(events_m_);
  return events_;
}

void ShareNode::on_event(std::function<void(std::string_view, std::string_view)> hook) {
  std::lock_guard lock(events_m_);
  hook_ = std::move(hook);
}

Status ShareNode::share(const fs::path& folder, const std::string& name, bool internet) {
  sfd::Configure c;
  c.path = folder.string();
  c.name = name;
  c.internet = internet;
  // A refused configure returns here, before sharing is switched on.
  KST_TRY_STATUS(runtime_->configure(c));
  KST_TRY_STATUS(runtime_->set_enabled(true));
  return ok_status();
}

// Polls the book every 20 ms. An unknown id looks the same as an unfinished one, so both give
// nullopt once the timeout has passed; a timeout of zero gives it without looking.
std::optional<desktop::transfers::FilesendTransfer> ShareNode::wait_finished(const std::string& id,
                                                                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto row = book_->find(id);
    if (row && desktop::transfers::transfer_state_finished(row->status)) return row;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace kst::test
