#pragma once
// This device's vault keys as one of the program's services ("vault_keys"): a feature that seals
// its own files under the vault key, or proves this device by its vault identity, finds the keys
// by their interface (`need<keyguard::VaultKeys>`) instead of being handed the device keys.

#include <optional>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::keyguard {

class VaultKeys {
 public:
  virtual ~VaultKeys() = default;
  // The cached vault key; none while none is cached or it cannot be read.
  virtual std::optional<crypto::Key32> cached_vault_key() = 0;
  // This device's vault identity (minted on first use).
  virtual Result<crypto::Key32> vault_device_key() = 0;
};

class VaultKeysService final : public service::Service, public VaultKeys {
 public:
  explicit VaultKeysService(DeviceKeys& keys) : keys_(keys) {}

  std::string_view name() const override { return "vault_keys"; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}

  std::optional<crypto::Key32> cached_vault_key() override;
  Result<crypto::Key32> vault_device_key() override;

 private:
  DeviceKeys& keys_;
};

}  // namespace kst::desktop::keyguard
