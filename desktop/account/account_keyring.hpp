#pragma once
// This device's file-send credentials in the system keyring (service "kestralon"): the device key
// (32 random bytes as standard base64) and the device token the server issued. They are never
// written anywhere else: without a keyring the link fails with a sentence saying so.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/base/secret.hpp"
#include "platform/credential_store.hpp"

namespace kst::desktop::account {

inline constexpr std::string_view kDeviceKeyEntry = "filesend-device-key";
inline constexpr std::string_view kDeviceTokenEntry = "filesend-device-token";
inline constexpr std::string_view kNoKeyringSentence =
    "No system keyring (Secret Service) is available, so this device cannot keep account credentials.";

using DeviceKey = SecretArray<32>;

// The stored key; none when no key is stored. Failures: "open keychain entry", "read file-send
// key", "decode file-send key" (each ": " and the cause), or "file-send key wrong length".
Result<std::optional<DeviceKey>> filesend_device_key_read(platform::CredentialStore* keyring);
// The stored token; none when there is none.
Result<std::optional<std::string>> filesend_device_token_read(platform::CredentialStore* keyring);
// Writes one entry; `what` names the step ("store file-send key").
Status filesend_entry_write(platform::CredentialStore* keyring, std::string_view entry, std::string_view text,
                            std::string_view what);
// Deletes both entries; failures are ignored.
void filesend_credentials_delete(platform::CredentialStore* keyring);

// The fingerprint of the key's public half: the first 8 bytes of its SHA-256 as four groups of four
// lowercase hexadecimal digits.
std::string device_fingerprint_from_secret(const DeviceKey& key);
// The public half as standard base64 (44 characters).
std::string x25519_public_b64_from_secret(const DeviceKey& key);

}  // namespace kst::desktop::account
