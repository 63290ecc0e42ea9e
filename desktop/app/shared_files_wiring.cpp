/*
 * Builds the parts of two services as closures over the application state, the vault and the
 * service context, so keys and folders are looked up when a closure runs, not when the service is
 * made. Shared files asks the sync engine for the vault key first and falls back to the cached
 * one, while share links uses the cached key alone. The engine host and the settings store are
 * held weakly, so neither service keeps them alive. Building shared files also places a stopper in
 * the application state, which must outlive that service.
 */
#include "desktop/app/shared_files_wiring.hpp"

#include "core/vault/vault_backup.hpp"
#include "desktop/app/keep_awake.hpp"
#include "desktop/shared_files/shared_files_service.hpp"
#include "desktop/sharelinks/sharelinks_service.hpp"
#include "desktop/sync/sync_loop_seam.hpp"
#include "desktop/sync/sync_service.hpp"
#include "platform/mdns.hpp"
#include "platform/tcp.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

namespace {

// The shell's handle on the service's runtime: a stop ends the running one, and the next command
// makes a new one.
class SharedFilesStopper final : public SharedFilesRuntime {
 public:
  explicit SharedFilesStopper(std::weak_ptr<shared_files::SharedFilesService> service) : service_(std::move(service)) {}
  void stop() override {
    // The locked pointer keeps the service alive until the stop returns; once the service is gone,
    // this does nothing.
    if (auto s = service_.lock()) s->runtime_stop();
  }

 private:
  std::weak_ptr<shared_files::SharedFilesService> service_;
};

std::optional<crypto::Key32> cached_vault_key(const std::shared_ptr<vault::VaultService>& vault) {
  if (!vault) return std::nullopt;
  auto cached = vault->context().device_keys.load_vault_key();
  // A failed load and an empty cache both become nullopt, so a caller cannot tell them apart.
  if (!cached.ok() || !*cached) return std::nullopt;
  return std::move(**cached);
}

std::optional<crypto::Key32> engine_or_cached_vault_key(const std::weak_ptr<sync::SyncEngineHost>& engine,
                                                        const std::shared_ptr<vault::VaultService>& vault) {
  // A host that is gone and a host without a session key end the same way: both fall through to
  // the cached key.
  if (auto host = engine.lock())
    if (auto key = sync::sync_engine_session_key(*host); key.ok()) return std::move(key).value();
  return cached_vault_key(vault);
}

}  // namespace

std::shared_ptr<service::Service> shared_files_service(AppState& state, const AppCommandParts& parts,
                                                       const service::ServiceContext& context) {
  shared_files::SharedFilesServiceParts p;
  // The engine counts as running while its command sender slot is filled. The state is captured by
  // reference, so it has to outlive the service.
  p.engine_running = [&state] { return static_cast<bool>(*state.engine.commands.lock()); };
  std::shared_ptr<vault::VaultService> vault = parts.vault;
  p.device_secret = [vault]() -> Result<crypto::Key32> {
    if (!vault) return Error("no device keys");
    return vault->context().device_keys.load_vault_device_key();
  };
  p.vault_key = [engine = std::weak_ptr<sync::SyncEngineHost>(parts.engine), vault] {
    return engine_or_cached_vault_key(engine, vault);
  };
  std::weak_ptr<settings::SettingsStore> store = state.settings;
  // Asked for every request: a stat of the copy, nothing created or read.
  p.vault_mark = [store]() -> std::optional<std::string> {
    auto s = store.lock();
    if (!s) return std::nullopt;
    auto dir = s->folders().config_dir();
    if (!dir) return std::nullopt;
    return kst::vault::vault_backup_mark(*dir);
  };
  p.vault_backup = [store]() -> std::optional<kst::vault::VaultFileV3> {
    auto s = store.lock();
    if (!s) return std::nullopt;
    auto dir = settings::config_dir(s->folders());
    // A store that is gone or a folder that cannot be resolved reads as no backup, not as an
    // error.
    if (!dir.ok()) return std::nullopt;
    return kst::vault::vault_backup_load(*dir);
  };
  p.emit = context.emit;
  p.keep_awake = [holder = context.keep_awake](std::string_view reason) -> std::shared_ptr<void> {
    auto hold = holder->hold(reason);
    if (!hold) return nullptr;
    // The handle is moved to the heap behind a type-erased pointer, so the hold lasts until the
    // last copy of that pointer is dropped.
    return std::make_shared<KeepAwakeHandle>(std::move(*hold));
  };
  p.mdns = [mdns = context.mdns]() -> std::shared_ptr<platform::MdnsResponder> {
    auto responder = mdns->get();
    // A responder that cannot be had is passed on as null, and the error text is dropped here.
    return responder.ok() ? std::move(responder).value() : nullptr;
  };
  p.tcp = context.tcp;
  // The service has to exist before the stopper, which keeps only a weak pointer to it; the caller
  // gets the owning one.
  auto service = std::make_shared<shared_files::SharedFilesService>(std::move(p));
  *state.web.shared_files.lock() = std::make_shared<SharedFilesStopper>(service);
  return service;
}

std::shared_ptr<service::Service> share_links_service(AppState& state, const AppCommandParts& parts) {
  (void)state;
  sharelinks::ShareLinksServiceParts p;
  std::shared_ptr<vault::VaultService> vault = parts.vault;
  p.vault_key = [vault] { return cached_vault_key(vault); };
  p.own_copy = [vault](std::string_view text) -> Status {
    // Calling an empty std::function would throw, so a missing clipboard write is answered as an
    // error first.
    if (!vault || !vault->context().own_copy) return Error("no clipboard");
    return vault->context().own_copy(text);
  };
  return std::make_shared<sharelinks::ShareLinksService>(std::move(p));
}

}  // namespace kst::desktop::app
