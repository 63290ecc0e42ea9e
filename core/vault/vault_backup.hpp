#pragma once
// `vault.last-good.json`: this device's copy of the last version 3 vault it knew to be good, read
// back when the shared copy is missing or unreadable. Best effort: saving never fails its caller
// and a damaged copy counts as absent.

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/vault/vault_records.hpp"

namespace kst::vault {

inline constexpr const char* kVaultBackupFileName = "vault.last-good.json";

// The copy sits in `config_dir`, the program's configuration folder (created when missing).
Result<std::filesystem::path> vault_backup_path(const std::filesystem::path& config_dir);

// Writes the copy when `vault` is version 3 and `key` is what this device's entry opens to.
bool vault_backup_save(const std::filesystem::path& config_dir, const VaultFileV3& vault, const VaultKey& key,
                       const DeviceSecret& secret);
std::optional<VaultFileV3> vault_backup_load(const std::filesystem::path& config_dir);
// Changes whenever the copy is rewritten (its file's identity, modification time and size), read
// without opening it; none when there is no copy. For callers that keep what they read from it.
std::optional<std::string> vault_backup_mark(const std::filesystem::path& config_dir);
// A missing copy is success.
Status vault_backup_delete(const std::filesystem::path& config_dir);

}  // namespace kst::vault
