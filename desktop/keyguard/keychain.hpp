#pragma once
// The credential-store entries this program owns, and the three thin operations every other part
// reaches the store through. Each opens the entry, acts, and releases it; failures carry the
// contexts "open keychain entry", "read from OS keychain" and "write to OS keychain".

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "platform/credential_store.hpp"

namespace kst::desktop::keyguard {

using platform::kCredentialService;

// Kept by the keyguard (each may have a "-hw" twin holding its hardware-wrapped copy).
inline constexpr std::string_view kVaultKeyEntry = "vault-key";
inline constexpr std::string_view kVaultPassphraseEntry = "vault-passphrase";
inline constexpr std::string_view kVaultDeviceKeyEntry = "vault-device-key";
// Plain entries of other features.
inline constexpr std::string_view kWebdavPasswordEntry = "webdav-password";
inline constexpr std::string_view kFilesendDeviceKeyEntry = "filesend-device-key";
inline constexpr std::string_view kFilesendDeviceTokenEntry = "filesend-device-token";
inline constexpr std::string_view kDiagnosticsProbeEntry = "diagnostics-probe";
inline constexpr std::string_view kDiagnosticsProbeValue = "kestralon-diagnostics-ok";

inline constexpr std::string_view kHwTwinSuffix = "-hw";

struct EntryInfo {
  std::string_view name;
  bool keyguard_kept;  // has a hardware twin
};
inline constexpr EntryInfo kEntries[] = {
    {kVaultKeyEntry, true},          {kVaultPassphraseEntry, true},    {kVaultDeviceKeyEntry, true},
    {kWebdavPasswordEntry, false},   {kFilesendDeviceKeyEntry, false}, {kFilesendDeviceTokenEntry, false},
    {kDiagnosticsProbeEntry, false},
};

// "vault-key" -> "vault-key-hw".
std::string hw_twin_name(std::string_view name);

// The stored text; nullopt when the store says the entry does not exist.
Result<std::optional<std::string>> keychain_read_entry(platform::CredentialStore& store, std::string_view service,
                                                       std::string_view name);
// Creates or replaces the entry.
Status keychain_write_entry(platform::CredentialStore& store, std::string_view service, std::string_view name,
                            std::string_view text);
// Removes the entry; a missing entry and every failure are ignored (read again to know).
void keychain_delete_entry(platform::CredentialStore& store, std::string_view service, std::string_view name);

// Whether the store can keep a secret: one write, read back and delete of the probe entry. The
// detail says which step failed ("open failed: …", "write failed: …", "readback mismatch") or
// "read/write OK".
struct KeychainProbe {
  bool ok = false;
  std::string detail;
};
KeychainProbe keychain_probe(platform::CredentialStore& store);

}  // namespace kst::desktop::keyguard
