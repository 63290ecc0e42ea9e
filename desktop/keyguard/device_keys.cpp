#include "desktop/keyguard/device_keys.hpp"

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/base/os_random.hpp"
#include "core/crypto/key.hpp"
#include "core/error/core_error.hpp"
#include "core/vault/key_wrap.hpp"
#include "desktop/keyguard/keychain.hpp"

namespace kst::desktop::keyguard {
namespace {

constexpr std::string_view kMintedLine = "device identity: minted a new vault device key (none was in the keychain)";

// Decodes a stored 32-byte key; the decoded buffer is wiped once copied out.
Result<crypto::Key32> decode_key(const std::string& text, std::string_view decode_context,
                                 std::string_view wrong_length) {
  auto decoded = base64_decode(text);
  if (!decoded) return core_error(CoreError::base64(decoded.error().message())).context(std::string(decode_context));
  if (decoded->size() != crypto::Key32::size()) {
    secure_wipe(*decoded);
    return Error(std::string(wrong_length));
  }
  crypto::Key32 key(*decoded);
  secure_wipe(*decoded);
  return key;
}

}  // namespace

Result<kst::vault::DeviceSecret> DeviceKeys::read_or_mint(bool& minted) {
  std::lock_guard lock(device_key_lock_);
  auto read = keyguard_.keyguard_read_secret(kCredentialService, kVaultDeviceKeyEntry);
  if (!read) return std::move(read).error().context("read vault device key from OS keychain");
  if (*read) {
    auto key = decode_key(**read, "decode vault device key", "vault device key has the wrong length");
    secure_wipe(**read);
    if (key) public_key_ = kst::vault::device_public_key(*key);
    return key;
  }
  kst::vault::DeviceSecret fresh;
  if (auto r = os_random(fresh.span()); !r)
    return core_error(CoreError::random(r.error().message())).context("generate vault device key");
  std::string encoded = base64_encode(fresh.view());
  auto stored = keyguard_.keyguard_write_secret(kCredentialService, kVaultDeviceKeyEntry, encoded);
  secure_wipe(encoded);
  if (!stored) return std::move(stored).error().context("store vault device key");
  minted = true;
  public_key_ = kst::vault::device_public_key(fresh);
  return fresh;
}

void DeviceKeys::after_mint() {
  const std::int64_t now = clock_.wall_ms();
  auto old = hooks_.identity_record ? hooks_.identity_record->load_created_at()
                                    : Result<std::int64_t>(Error("no settings to record it in"));
  if (!old) {
    log_fmt("device identity: could not read the config to record when it was created: {}", old.error().to_string());
    log_line(kMintedLine);
  } else {
    if (auto saved = hooks_.identity_record->save_created_at(now); !saved)
      log_fmt("device identity: could not record when it was created: {}", saved.error().to_string());
    if (*old != 0) {
      log_line(
          "error: device identity: minted a NEW vault device key although this device already had one -- the saved "
          "identity could not be read, so other devices no longer list this one until it is added again");
      if (hooks_.recent_error)
        hooks_.recent_error("device-identity", "minted a new vault device key although this device already had one");
      if (hooks_.selfheal_notice)
        hooks_.selfheal_notice(
            "identity", "It had to create a new identity for this device because the saved one could not be read.");
    } else {
      log_line(kMintedLine);
    }
  }

  auto vault_key = keyguard_.keyguard_read_secret(kCredentialService, kVaultKeyEntry);
  if (vault_key && *vault_key) {
    secure_wipe(**vault_key);
    reminted_.store(true);
    log_line(
        "warn: the OS keychain still holds this device's vault key but had no device identity key -- a new identity "
        "was created, so other devices no longer list this one until it is added again");
  }
}

Result<kst::vault::DeviceSecret> DeviceKeys::load_vault_device_key() {
  bool minted = false;
  KST_TRY(kst::vault::DeviceSecret key, read_or_mint(minted));
  // The lock is released before the settings are touched.
  if (minted) after_mint();
  return key;
}

Result<kst::vault::PublicKey> DeviceKeys::vault_device_public_key() {
  {
    std::lock_guard lock(device_key_lock_);
    if (public_key_) return *public_key_;
  }
  KST_TRY(const kst::vault::DeviceSecret secret, load_vault_device_key());
  return kst::vault::device_public_key(secret);
}

void DeviceKeys::forget_public_key() {
  std::lock_guard lock(device_key_lock_);
  public_key_.reset();
}

Result<std::optional<kst::vault::VaultKey>> DeviceKeys::load_vault_key() {
  auto read = keyguard_.keyguard_read_secret(kCredentialService, kVaultKeyEntry);
  if (!read) return std::move(read).error().context("read key from OS keychain");
  if (!*read) return std::optional<kst::vault::VaultKey>();
  auto key = decode_key(**read, "decode stored key", "stored key has wrong length");
  secure_wipe(**read);
  if (!key) return std::move(key).error();
  return std::optional<kst::vault::VaultKey>(*key);
}

Status DeviceKeys::store_vault_key(const kst::vault::VaultKey& key) {
  std::string encoded = base64_encode(key.view());
  auto stored = keyguard_.keyguard_write_secret(kCredentialService, kVaultKeyEntry, encoded);
  secure_wipe(encoded);
  if (!stored) return std::move(stored).error().context("store key in OS keychain");
  if (keyguard_.hardware().hardware_key_state().available) {
    const auto status = keyguard_.keyguard_entry_status(kCredentialService, kVaultKeyEntry).status;
    if (status != KeyStorage::kHardwareBound && status != KeyStorage::kHardwareUnavailable)
      log_line("warn: vault key cached without hardware binding");
  }
  if (hooks_.allow_next_heal) hooks_.allow_next_heal();
  return ok_status();
}

Result<std::optional<std::string>> DeviceKeys::load_vault_passphrase() {
  return keyguard_.keyguard_read_secret(kCredentialService, kVaultPassphraseEntry)
      .context("read passphrase from OS keychain");
}

}  // namespace kst::desktop::keyguard
