#include "desktop/account/account_keyring.hpp"

#include "core/base/encoding.hpp"
#include "core/crypto/sha256.hpp"
#include "core/crypto/x25519.hpp"

namespace kst::desktop::account {

namespace {

Result<std::unique_ptr<platform::CredentialEntry>> keyring_entry(platform::CredentialStore* keyring,
                                                                 std::string_view name) {
  if (keyring == nullptr) return Error(std::string(kNoKeyringSentence)).context("open keychain entry");
  auto entry = keyring->open_entry(platform::kCredentialService, name);
  if (!entry.ok()) return std::move(entry).error().context("open keychain entry");
  return entry;
}

crypto::Bytes32 keyring_public_key(const DeviceKey& key) {
  return crypto::x25519_public_key(crypto::KeyView(key.data(), key.size()));
}

}  // namespace

Result<std::optional<DeviceKey>> filesend_device_key_read(platform::CredentialStore* keyring) {
  KST_TRY(auto entry, keyring_entry(keyring, kDeviceKeyEntry));
  auto text = entry->get();
  if (!text.ok()) return std::move(text).error().context("read file-send key");
  if (!*text) return std::optional<DeviceKey>();
  auto bytes = base64_decode(**text);
  secure_wipe(**text);
  if (!bytes.ok()) return std::move(bytes).error().context("decode file-send key");
  std::optional<DeviceKey> key;
  if (bytes->size() == DeviceKey::size()) key.emplace(ByteView(*bytes));
  const bool right_length = key.has_value();
  secure_wipe(*bytes);
  if (!right_length) return Error("file-send key wrong length");
  return key;
}

Result<std::optional<std::string>> filesend_device_token_read(platform::CredentialStore* keyring) {
  KST_TRY(auto entry, keyring_entry(keyring, kDeviceTokenEntry));
  auto text = entry->get();
  if (!text.ok()) return std::move(text).error().context("read device token");
  return std::move(text).value();
}

Status filesend_entry_write(platform::CredentialStore* keyring, std::string_view name, std::string_view text,
                            std::string_view what) {
  KST_TRY(auto entry, keyring_entry(keyring, name));
  auto written = entry->set(text);
  if (!written.ok()) return std::move(written).error().context(std::string(what));
  return {};
}

void filesend_credentials_delete(platform::CredentialStore* keyring) {
  for (std::string_view name : {kDeviceKeyEntry, kDeviceTokenEntry}) {
    auto entry = keyring_entry(keyring, name);
    if (entry.ok()) (void)(*entry)->remove();
  }
}

std::string device_fingerprint_from_secret(const DeviceKey& key) {
  const crypto::Bytes32 pub = keyring_public_key(key);
  const crypto::Bytes32 digest = crypto::core_sha256(ByteView(pub.data(), pub.size()));
  const std::string hex = hex_encode(ByteView(digest.data(), 8));
  return hex.substr(0, 4) + ' ' + hex.substr(4, 4) + ' ' + hex.substr(8, 4) + ' ' + hex.substr(12, 4);
}

std::string x25519_public_b64_from_secret(const DeviceKey& key) {
  const crypto::Bytes32 pub = keyring_public_key(key);
  return base64_encode(ByteView(pub.data(), pub.size()));
}

}  // namespace kst::desktop::account
