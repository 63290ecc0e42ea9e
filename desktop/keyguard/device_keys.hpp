#pragma once
// This device's three vault secrets as values: the device identity (its X25519 secret key, minted
// on first use), the cached vault key, and the legacy passphrase of a version 2 vault. All go
// through the keyguard; none is ever written to a file or the log, and buffers holding them are
// wiped when released.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/base/secret.hpp"
#include "core/vault/vault_records.hpp"
#include "desktop/keyguard/keyguard.hpp"

namespace kst::desktop::keyguard {

// Where the settings record when this device's identity was minted (`device_identity_created_at`,
// milliseconds since the Unix epoch, 0 for "not recorded").
class IdentityCreatedAtRecord {
 public:
  virtual ~IdentityCreatedAtRecord() = default;
  // Loads the settings; the recorded time.
  virtual Result<std::int64_t> load_created_at() = 0;
  // Sets the time in the loaded settings and saves them.
  virtual Status save_created_at(std::int64_t created_at_ms) = 0;
};

// What a new identity must tell the rest of the program.
struct DeviceKeyHooks {
  IdentityCreatedAtRecord* identity_record = nullptr;
  // Adds an entry to the diagnostics' recent-errors list (context, message).
  std::function<void(std::string_view, std::string_view)> recent_error;
  // Records a self-heal notice (kind, sentence).
  std::function<void(std::string_view, std::string_view)> selfheal_notice;
  // Lets the next self-heal run without waiting.
  std::function<void()> allow_next_heal;
};

class DeviceKeys {
 public:
  DeviceKeys(Keyguard& keyguard, DeviceKeyHooks hooks, const Clock& clock)
      : keyguard_(keyguard), hooks_(std::move(hooks)), clock_(clock) {}

  // The device identity's secret key; minted and stored when there is none. Never "none".
  Result<kst::vault::DeviceSecret> load_vault_device_key();
  // Its public half, kept from the last read of the secret: what lists and pages ask for every
  // few seconds ("is this row this device?") costs no keychain round trip. The secret itself is
  // never kept.
  Result<kst::vault::PublicKey> vault_device_public_key();
  // After the identity was deleted from the keychain (a reset): the next ask reads it again.
  void forget_public_key();
  // The cached vault key, or nullopt when none is cached.
  Result<std::optional<kst::vault::VaultKey>> load_vault_key();
  Status store_vault_key(const kst::vault::VaultKey& key);
  // The legacy passphrase, or nullopt.
  Result<std::optional<std::string>> load_vault_passphrase();

  // Set once a new identity had to be minted while the cached vault key was still there.
  bool identity_reminted() const { return reminted_.load(); }

 private:
  // Read-or-mint under the device-key lock; true in `minted` when a new identity was stored.
  Result<kst::vault::DeviceSecret> read_or_mint(bool& minted);
  void after_mint();

  Keyguard& keyguard_;
  DeviceKeyHooks hooks_;
  const Clock& clock_;
  std::mutex device_key_lock_;
  std::optional<kst::vault::PublicKey> public_key_;  // under device_key_lock_
  std::atomic<bool> reminted_{false};
};

}  // namespace kst::desktop::keyguard
