#include "desktop/sync/storage_readiness.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/base/log.hpp"
#include "core/format/file_read.hpp"
#include "core/format/sync_method.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/commands/status_snapshot.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_folders.hpp"

namespace kst::desktop::sync {

std::optional<std::string> sync_folder_local_readiness(const settings::AppConfig& config,
                                                       const platform::KnownFolders& folders) {
  const auto method = format::sync_method_in_force(config.sync_mode, config.webdav_url);
  if (!method) return std::string(kUnknownSyncMethodSentence);
  if (settings::lan_only_uses_default_root(config, folders)) return std::nullopt;
  if (!format::sync_method_keeps_local_folder(*method) || !config.sync_root) return std::nullopt;
  std::error_code ec;
  const auto vault = *config.sync_root / "vault.json";
  const auto st = std::filesystem::status(vault, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return std::string(commands::kStorageAttentionSentence);
  const auto size = std::filesystem::file_size(vault, ec);
  if (ec || size == 0) return std::string(commands::kStorageAttentionSentence);
  return std::nullopt;
}

std::optional<std::string> vault_file_problem(const std::filesystem::path& vault) {
  std::error_code ec;
  const auto st = std::filesystem::status(vault, ec);
  if (ec || !std::filesystem::exists(st)) return "vault.json is missing";
  if (std::filesystem::is_directory(st)) return "vault.json is a folder, not a file";
  if (std::filesystem::is_fifo(st)) return "vault.json is a FIFO, not a regular file";
  if (!std::filesystem::is_regular_file(st)) return "vault.json is a device or socket, not a regular file";
  const auto size = std::filesystem::file_size(vault, ec);
  if (ec) return "vault.json cannot be read: " + ec.message();
  if (size == 0) return "vault.json is empty (not downloaded yet?)";
  if (size > format::kSmallDocumentMax)
    return fmt::format("vault.json is {} bytes, more than a vault file can be", size);
  auto bytes = kst::vault::vault_read_file(vault);
  if (!bytes) return "vault.json cannot be read: " + bytes.error().to_string();
  using K = kst::vault::VaultProbeResult::Kind;
  switch (kst::vault::vault_classify(bytes.value()).kind) {
    case K::kValidV3:
    case K::kOtherVersion:
      return std::nullopt;
    case K::kAbsent:
      return "vault.json is missing";
    case K::kUnreadable:
      break;
  }
  return "vault.json is not a vault file (damaged, or not fully downloaded)";
}

Status check_shared_folder_ready(const settings::AppConfig& config, const BackendContext& ctx,
                                 const platform::KnownFolders& folders) {
  const auto method = format::sync_method_in_force(config.sync_mode, config.webdav_url);
  if (!method) {
    log_fmt("storage not ready: {}", method.error().message());
    return Error::of(SettingsRefusal{}, std::string(kUnknownSyncMethodSentence));
  }
  if (settings::lan_only_uses_default_root(config, folders)) return {};
  const Error not_ready{std::string(commands::kStorageAttentionSentence)};
  const auto named = [&](std::string problem) {
    log_fmt("storage not ready: {}", problem);
    return not_ready;
  };
  const bool local = config.sync_root && format::sync_method_keeps_local_folder(*method);
  if (sync_folder_local_readiness(config, folders))
    return named(local ? vault_file_problem(*config.sync_root / "vault.json").value_or("vault.json is not usable")
                       : "vault.json is not usable");
  auto backend = sync_backend_from_config(config, ctx);
  if (!backend) return named("the sync location cannot be opened: " + backend.error().to_string());
  auto probe = kst::vault::vault_probe(*backend.value());
  if (!probe) return named("vault.json cannot be read: " + probe.error().to_string());
  using K = kst::vault::VaultProbeResult::Kind;
  if (probe.value().kind == K::kValidV3 || probe.value().kind == K::kOtherVersion) return {};
  if (probe.value().kind == K::kAbsent) return named("vault.json is missing");
  if (local) {
    // A whole file that is no setup file is damage, not a drive that is away: said as such.
    const auto problem = vault_file_problem(*config.sync_root / "vault.json");
    log_fmt("storage not ready: {}", problem.value_or("vault.json is not usable"));
    return Error(storage_damaged_vault_sentence(*config.sync_root / "vault.json"));
  }
  return named("vault.json is not a vault file (damaged, or not fully downloaded)");
}

std::string storage_damaged_vault_sentence(const std::filesystem::path& vault) {
  return "The file " + vault.string() +
         " is damaged: it is not a Kestralon setup file. Copy it again from another of your devices or from a "
         "backup, or choose \"Set up somewhere different\". Kestralon did not change it.";
}

}  // namespace kst::desktop::sync
