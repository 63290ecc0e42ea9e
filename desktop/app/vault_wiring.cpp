#include "desktop/app/vault_wiring.hpp"

#include "desktop/sync/engine_host.hpp"

namespace kst::desktop::app {

std::shared_ptr<vault::VaultService> vault_service_new(const VaultWiringEnv& env) {
  vault::VaultServiceParts parts;
  parts.settings = env.state->settings.get();
  parts.keyguard = env.keyguard;
  parts.device_keys = env.device_keys;
  parts.folders = env.folders;
  parts.clip_store_dir = sync::clip_store_dir(*env.folders);
  parts.clock = env.clock;
  parts.dialogs = env.dialogs;
  parts.self_heal = env.self_heal;
  parts.recent_errors = env.state->runtime->recent_errors;
  return std::make_shared<vault::VaultService>(std::move(parts));
}

}  // namespace kst::desktop::app
