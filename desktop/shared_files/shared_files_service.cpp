/*
 * Owns the single share runtime and decides when it exists. start() gathers what the runtime will
 * need without making it; runtime() makes it on demand once the sync engine runs and the keys can
 * be had, and runtime_stop() takes it out again. One mutex guards the slot, and a bell rings after
 * each change of it. Status can be answered from the settings alone, so looking at the tab need
 * not start anything.
 */
#include "desktop/shared_files/shared_files_service.hpp"

#include "core/base/utf8.hpp"
#include "core/shared_files/share_error.hpp"
#include "core/shared_files/share_keys.hpp"
#include "core/vault/vault_backup.hpp"
#include "desktop/account/account_service.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::shared_files {

// Harmless after stop(): the slot is then empty and runtime_stop() returns at once.
SharedFilesService::~SharedFilesService() { runtime_stop(); }

Status SharedFilesService::start(service::ServiceContext& context) {
  settings_ = context.settings;
  clock_ = context.clock;
  threads_ = context.threads;
  tcp_ = context.tcp;
  mdns_ = context.mdns;
  keep_awake_ = context.keep_awake;
  emit_ = context.emit;
  // Without a thread launcher or TCP (tests of other parts) the service starts, and every command
  // that needs the runtime says it cannot run.
  if (!settings_ || clock_ == nullptr) return Error("shared files needs the settings and the clock");
  // Transfers and the account are required, and start() fails without them; the engine and the
  // vault keys below may stay null.
  KST_TRY(transfers::TransfersService * transfers,
          context.need<transfers::TransfersService>("shared_files", "transfers"));
  book_ = &transfers->book();
  KST_TRY(account_, context.need<account::AccountService>("shared_files", "account"));
  if (auto engine = context.need<sync::SyncService>("shared_files", "sync"); engine.ok()) engine_ = *engine;
  if (auto keys = context.need<keyguard::VaultKeys>("shared_files", "vault_keys"); keys.ok()) keys_ = *keys;
  if (context.folders != nullptr) {
    downloads_dir_ = context.folders->downloads_dir();
    // A folder the platform does not give is left out of the list.
    for (const auto& dir : {context.folders->config_dir(), context.folders->data_dir(), context.folders->state_dir()})
      if (dir) private_roots_.push_back(dir->string());
  }
  return ok_status();
}

void SharedFilesService::stop() { runtime_stop(); }

ShareRuntimeParts SharedFilesService::runtime_parts() const {
  ShareRuntimeParts p;
  p.settings = settings_;
  p.book = book_;
  p.threads = threads_;
  p.tcp = tcp_;
  if (mdns_) p.mdns = mdns_->get_or_none();
  p.clock = clock_;
  p.emit = emit_;
  // The closure shares ownership of the holder. The hold comes back as a shared_ptr<void>, so it
  // ends when its last owner lets go; null means no hold was granted.
  if (std::shared_ptr<service::KeepAwakeHolder> holder = keep_awake_)
    p.keep_awake = [holder](std::string_view reason) -> std::shared_ptr<void> {
      auto hold = holder->hold(reason);
      if (!hold) return nullptr;
      return std::make_shared<service::KeepAwakeHandle>(std::move(*hold));
    };
  // Asked for every request: a stat of the copy, nothing created or read.
  p.vault_mark = [settings = settings_]() -> std::optional<std::string> {
    auto dir = settings->folders().config_dir();
    if (!dir) return std::nullopt;
    return kst::vault::vault_backup_mark(*dir);
  };
  p.vault_backup = [settings = settings_]() -> std::optional<kst::vault::VaultFileV3> {
    auto dir = settings::config_dir(settings->folders());
    if (!dir.ok()) return std::nullopt;
    return kst::vault::vault_backup_load(*dir);
  };
  // Copied to a local so that the closure does not capture the service itself.
  account::AccountService* account = account_;
  // Credentials are read at each call, so an account linked or unlinked later is noticed without a
  // new runtime.
  p.relay = [account, http = parts_.http]() -> Result<RelayCredentials> {
    if (account == nullptr || account->runtime() == nullptr) return Error("no Kestralon account is linked");
    KST_TRY(const account::AccountCredentials c, account->runtime()->credentials());
    return relay_credentials(c.api_base, c.token, http);
  };
  p.downloads_dir = downloads_dir_;
  p.private_roots = private_roots_;
  p.port = parts_.port;
  // The flag is shared, not copied: a runtime made after a stop is handed the same one as the
  // runtime before it.
  p.enabled_locally = enabled_locally_;
  return p;
}

// Checks run from the most basic need to the most specific, so the page gets the sentence for the
// first thing missing. A failed attempt leaves the slot empty, and the next command tries afresh.
Result<std::shared_ptr<ShareRuntime>> SharedFilesService::runtime() {
  const std::lock_guard lock(slot_m_);
  if (runtime_) return runtime_;
  if (!settings_ || threads_ == nullptr || tcp_ == nullptr) return sf::share_message(kStoppedText);
  if (engine_ == nullptr || !engine_->engine_running())
    return sf::share_message("Set up and unlock Kestralon before using Shared files.");
  auto secret = keys_ ? keys_->vault_device_key() : Result<crypto::Key32>(Error("no device keys"));
  if (!secret.ok()) return sf::share_message("The device identity is locked. Unlock Kestralon and try again.");
  // The engine's session key comes first; the cached vault key is asked for when the engine has
  // none.
  std::optional<crypto::Key32> vault_key = engine_->engine_session_key();
  if (!vault_key && keys_) vault_key = keys_->cached_vault_key();
  if (!vault_key) return sf::share_message("The vault key is unavailable. Unlock Kestralon and try again.");
  HostKeys keys{std::move(secret).value(), sf::shared_group_key(crypto::key_view(*vault_key))};
  runtime_ = ShareRuntime::create(runtime_parts(), std::move(keys));
  runtime_changes_->ring();
  return runtime_;
}

std::shared_ptr<ShareRuntime> SharedFilesService::running_runtime() {
  const std::lock_guard lock(slot_m_);
  return runtime_;
}

void SharedFilesService::runtime_stop() {
  std::shared_ptr<ShareRuntime> stopping;
  {
    const std::lock_guard lock(slot_m_);
    // Emptied under the lock but stopped outside it, so a slow stop does not hold up other
    // commands. Of two callers at once, one gets the runtime and the other finds null and returns.
    stopping = std::exchange(runtime_, nullptr);
  }
  if (!stopping) return;
  stopping->stop();
  runtime_changes_->ring();
}

// Values that belong to a running share keep their defaults: no active downloads, listener port 0,
// no internet error.
SharedFilesStatus SharedFilesService::stopped_status(const sf::Settings& s) {
  SharedFilesStatus out;
  // Without a chosen folder the share id is empty and the path stays unset.
  out.share_id = s.root ? s.root->share_id : std::string();
  out.name = s.name;
  out.internet = s.internet;
  out.remote_management = s.remote_management;
  // JSON text must be valid UTF-8, which a folder's path need not be, so the path is for display.
  if (s.root) out.path = utf8::lossy(s.root->path);
  out.hidden = s.hidden;
  out.keep_awake = s.keep_awake;
  out.remote_after_restart = s.remote_after_restart;
  return out;
}

Result<SharedFilesStatus> SharedFilesService::status() {
  if (!settings_) return sf::share_message(kStoppedText);
  const sf::Settings s = settings_->snapshot()->shared_files;
  // Polling never needs the unlocked vault, nor starts the service, unless remote management asks
  // for a listener.
  if (!running_runtime() && !s.remote_management) return stopped_status(s);
  // With remote management on, a status poll can itself create the runtime, and a locked vault
  // then makes the status fail with that sentence.
  KST_TRY(const std::shared_ptr<ShareRuntime> rt, runtime());
  return rt->owner_status();
}

}  // namespace kst::desktop::shared_files
