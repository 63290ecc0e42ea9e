#pragma once
// The vault's service in the running program, made before the services start: over the engine's
// keys and self-heal, the native dialogs and the recent problems. What it stops, clears and starts
// again it finds at its start (vault_service.hpp).

#include <memory>

#include "desktop/app/app_state.hpp"
#include "desktop/vault/vault_service.hpp"
#include "platform/dialogs.hpp"

namespace kst::desktop::app {

struct VaultWiringEnv {
  std::shared_ptr<AppState> state;
  keyguard::Keyguard* keyguard = nullptr;
  keyguard::DeviceKeys* device_keys = nullptr;
  vault::VaultSelfHealer* self_heal = nullptr;
  const platform::KnownFolders* folders = nullptr;
  const Clock* clock = nullptr;
  platform::Dialogs* dialogs = nullptr;
};

std::shared_ptr<vault::VaultService> vault_service_new(const VaultWiringEnv& env);

}  // namespace kst::desktop::app
