#pragma once
// The sync engine of the running program and what it stands on: the hardware key (the TPM when
// one answers, the software path otherwise), the keyguard over the OS credential store, this
// device's keys, the loop runner and the engine host. It hands the set-up step the engine start and
// the mode-apply switch, and the command families the engine and its status record.

#include <memory>
#include <optional>
#include <string>

#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "desktop/app/app_commands.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/app/setup_step.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "desktop/keyguard/hardware_key.hpp"
#include "desktop/keyguard/keyguard.hpp"
#include "desktop/service/shared_mdns.hpp"
#include "desktop/settings/settings_recorders.hpp"
#include "desktop/sync/engine_host.hpp"
#include "desktop/sync/engine_status.hpp"
#include "desktop/vault/vault_self_heal.hpp"
#include "platform/clipboard.hpp"
#include "platform/credential_store.hpp"
#include "platform/hardware_key.hpp"
#include "platform/known_folders.hpp"
#include "platform/tcp.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

struct EngineWiringEnv {
  std::shared_ptr<AppState> state;
  const platform::KnownFolders* folders = nullptr;
  const Clock* clock = nullptr;
  platform::CredentialStore* credentials = nullptr;
  std::shared_ptr<platform::HardwareKeyPlatform> hardware;
  platform::ThreadLauncher* threads = nullptr;
  std::optional<std::string> dev_passphrase;  // already taken from the environment
  // The "sync" thread's loop (the clipboard loop of the history wiring); required.
  sync::SyncLoopRunner* loop = nullptr;
  // Plugged into the engine start once the vault self-heal exists; none: the start's own step.
  sync::VaultSelfHeal* heal = nullptr;
  // The in-memory clip history the status reads for clips of other devices; none: not read.
  history::HistoryShared* recent_history = nullptr;
  // The system clipboard, for the header's word while it is away; none: never said.
  platform::Clipboard* clipboard = nullptr;
  // The sockets of the LAN mesh the engine starts in LAN modes; none: no mesh.
  platform::TcpNetwork* lan_network = nullptr;
  // The machine's one responder and the name resolver the mesh uses; none: the system's.
  std::shared_ptr<service::SharedMdnsResponder> mdns;
  const platform::NameResolver* resolver = nullptr;
};

// The TPM at the usual device node, its key blob kept in the data folder; none without one.
std::shared_ptr<platform::HardwareKeyPlatform> engine_wiring_default_hardware(const platform::KnownFolders& folders);

class EngineWiring {
 public:
  explicit EngineWiring(EngineWiringEnv env);
  ~EngineWiring();
  EngineWiring(const EngineWiring&) = delete;
  EngineWiring& operator=(const EngineWiring&) = delete;

  // The engine start, the location switch of mode-apply and its key and WebDAV-blob readers.
  // The shell's notifications reach the engine from here on.
  void fill_setup(SetupEnv& setup);
  // The sync-engine family and the status record from the running engine.
  void fill_commands(AppCommandParts& parts);

  sync::SyncEngineHost& host() { return *host_; }
  keyguard::DeviceKeys& device_keys() { return *device_keys_; }
  keyguard::Keyguard& keyguard() { return *keyguard_; }
  // The vault self-heal the engine start runs; none when the environment brought its own.
  vault::VaultSelfHealer* self_heal() { return heal_.get(); }
  // What the self-heal builds its sync locations with; none when the environment brought its own.
  const sync::BackendContext* heal_backend() const { return heal_backend_.get(); }
  // What the self-heal last found of the vault, for the diagnostics.
  vault::SelfHealState& heal_state() { return heal_state_; }

 private:
  EngineWiringEnv env_;
  std::unique_ptr<keyguard::HardwareKey> hardware_;
  std::unique_ptr<keyguard::Keyguard> keyguard_;
  std::unique_ptr<settings::StoreIdentityRecord> identity_;
  vault::SelfHealState heal_state_;  // before the device keys: their hooks record into it
  std::unique_ptr<keyguard::DeviceKeys> device_keys_;
  std::unique_ptr<sync::BackendContext> heal_backend_;
  std::unique_ptr<vault::VaultSelfHealer> heal_;
  std::unique_ptr<sync::LanMeshStarter> lan_;  // only with the environment's LAN sockets
  std::shared_ptr<Guarded<std::shared_ptr<shell::ShellFacilities>>> shell_ =
      std::make_shared<Guarded<std::shared_ptr<shell::ShellFacilities>>>();
  std::shared_ptr<sync::SyncEngineHost> host_;
};

}  // namespace kst::desktop::app
