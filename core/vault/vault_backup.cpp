#include "core/vault/vault_backup.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/base/log.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/private_folder.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/vault_errors.hpp"
#include "core/vault/vault_file.hpp"
#include "core/vault/vault_storage.hpp"

namespace kst::vault {

Result<std::filesystem::path> vault_backup_path(const std::filesystem::path& config_dir) {
  KST_TRY_STATUS(format::private_folder_create(config_dir));
  return config_dir / kVaultBackupFileName;
}

bool vault_backup_save(const std::filesystem::path& config_dir, const VaultFileV3& vault, const VaultKey& key,
                       const DeviceSecret& secret) {
  if (vault.v != kVaultVersionV3) return false;
  if (!vault_key_matches(vault, key, secret, device_public_key(secret))) return false;
  auto path = vault_backup_path(config_dir);
  if (!path) return false;
  // Every start saves the vault it runs on, mostly the copy already kept: that one stays, without
  // the write and its two flushes.
  const Bytes text = vault_file_v3_serialize(vault);
  if (auto kept = vault_read_file(*path); kept && *kept && **kept == text) return true;
  // The copy reaches its name only by the rename after a flush, so a good copy is never replaced
  // by a half-written one.
  auto written = format::atomic_write_replace(*path, text, format::NewFileAccess::kPrivate);
  if (!written) {
    log_fmt_at(LogLevel::kWarn, "vault", "vault backup: could not write the local copy: {}", written.error().message());
    return false;
  }
  return true;
}

std::optional<std::string> vault_backup_mark(const std::filesystem::path& config_dir) {
  const std::filesystem::path path = config_dir / kVaultBackupFileName;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Every save renames a new file over the copy, so the inode alone already differs.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size);
}

std::optional<VaultFileV3> vault_backup_load(const std::filesystem::path& config_dir) {
  auto path = vault_backup_path(config_dir);
  if (!path) return std::nullopt;
  auto bytes = vault_read_file(*path);
  if (!bytes || !*bytes) return std::nullopt;
  auto vault = vault_file_v3_parse(**bytes);
  if (!vault) return std::nullopt;
  return std::move(vault).value();
}

Status vault_backup_delete(const std::filesystem::path& config_dir) {
  auto path = vault_backup_path(config_dir);
  if (!path) return {};
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec) return core_error(CoreError::from_errno(ec.value()));
  return {};
}

}  // namespace kst::vault
