/*
 * Passes both key requests on to the device keys and keeps no state besides that reference.
 */
#include "desktop/keyguard/vault_keys_service.hpp"

namespace kst::desktop::keyguard {

Status VaultKeysService::start(service::ServiceContext& context) {
  (void)context;
  return {};
}

std::optional<crypto::Key32> VaultKeysService::cached_vault_key() {
  auto key = keys_.load_vault_key();
  // A failed read is dropped here, so callers cannot tell it from an empty cache.
  if (!key.ok() || !*key) return std::nullopt;
  return std::move(**key);
}

Result<crypto::Key32> VaultKeysService::vault_device_key() { return keys_.load_vault_device_key(); }

}  // namespace kst::desktop::keyguard
